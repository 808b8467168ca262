#pragma once
// A remote service's real host name, answered on this machine for a program
// the test starts, so that the program reaches a stand-in by the very address
// it has built in (no address of its own to point elsewhere): for that
// program the name resolves to a loopback address (127.x.y.z, drawn at
// random, so that runs side by side do not meet on one port), and a
// self-signed certificate for the name, made here, is the only trusted root.
// The program runs under unshare(1) in a private mount namespace where
// /etc/hosts and /etc/ssl/certs are bind mounts from the helper's folder;
// nothing changes outside it. Needs root (CI runs as root) and the openssl
// and unshare programs; missing() says what is lacking.
//
//   if (const auto missing = LoopbackServiceHost::missing()) GTEST_SKIP() << *missing;
//   LoopbackServiceHost host("api.example.com", folder);
//   // a TLS server on host.address(), port 443, with host.certificate() and host.key()
//   rig.startProgram(host.wrap({rig.programFile().string()}));
//
// Header only; test thread only.

#include "support/ChildProcess.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessarine::testsupport {

class LoopbackServiceHost {
public:
    static std::optional<std::string> missing() {
        if (::geteuid() != 0) return std::string("a private mount namespace needs root (CI runs as root)");
        for (const char* program : {"openssl", "unshare", "mount"})
            if (!findExecutable(program)) return std::string(program) + " is not installed";
        return std::nullopt;
    }

    // Makes the certificate (an RSA key) and the files; throws
    // std::runtime_error when openssl fails.
    LoopbackServiceHost(std::string hostName, std::filesystem::path folder)
        : name_(std::move(hostName)), folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_ / "certs");
        const auto made = runProcess(
            {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key().string(), "-out",
             certificate().string(), "-days", "2", "-subj", "/CN=" + name_, "-addext", "subjectAltName=DNS:" + name_},
            {}, std::chrono::seconds(60));
        if (!made.succeeded()) throw std::runtime_error("openssl could not make a certificate: " + made.output);
        // The trusted roots as OpenSSL looks them up: by subject hash, and as
        // the one bundle file.
        const auto hash = runProcess({"openssl", "x509", "-in", certificate().string(), "-noout", "-hash"});
        std::string name = hash.output.substr(0, hash.output.find_first_of("\r\n"));
        if (!hash.succeeded() || name.empty()) throw std::runtime_error("openssl gave no hash: " + hash.output);
        std::filesystem::copy_file(certificate(), folder_ / "certs" / (name + ".0"));
        std::filesystem::copy_file(certificate(), folder_ / "certs" / "ca-certificates.crt");
        drawAnotherAddress();
    }

    const std::string& hostName() const { return name_; }
    const std::string& address() const { return address_; }
    std::filesystem::path certificate() const { return folder_ / "service.crt"; }
    std::filesystem::path key() const { return folder_ / "service.key"; }

    // Another loopback address for the name (the one drawn was taken).
    void drawAnotherAddress() {
        std::random_device seed;
        std::uniform_int_distribution<int> byte(1, 254);
        address_ =
            "127." + std::to_string(byte(seed)) + "." + std::to_string(byte(seed)) + "." + std::to_string(byte(seed));
        std::ofstream(folder_ / "hosts") << "127.0.0.1 localhost\n::1 localhost\n" << address_ << " " << name_ << "\n";
    }

    // `argv` run in the namespace described above.
    std::vector<std::string> wrap(const std::vector<std::string>& argv) const {
        std::vector<std::string> out{"unshare",
                                     "--mount",
                                     "--propagation",
                                     "private",
                                     "sh",
                                     "-c",
                                     "mount --bind \"$1\" /etc/hosts && mount --bind \"$2\" /etc/ssl/certs && shift 2 "
                                     "&& exec \"$@\"",
                                     "sh",
                                     (folder_ / "hosts").string(),
                                     (folder_ / "certs").string()};
        out.insert(out.end(), argv.begin(), argv.end());
        return out;
    }

private:
    std::string name_;
    std::filesystem::path folder_;
    std::string address_;
};

}  // namespace tessarine::testsupport
