#include "learner/SessionFileWriter.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <iterator>

namespace tessarine {

const std::string& EncodedSession::text() const {
    std::call_once(once_, [this] {
        text_ = session_.toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        session_ = TranscriptionSession{};
    });
    return text_;
}

SessionFileWriter::SessionFileWriter() : worker_([this] { run(); }) {}

SessionFileWriter::~SessionFileWriter() {
    flush();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void SessionFileWriter::write(std::filesystem::path file, Elements elements, const AtomicWriteFaults* faults, Done done,
                              std::size_t maxBytes) {
    {
        std::lock_guard lock(mutex_);
        Job job{std::move(file), std::move(elements), faults, {}, maxBytes};
        if (done) job.dones.push_back(std::move(done));
        bool replaced = false;
        for (Job& waiting : jobs_) {
            if (waiting.file != job.file) continue;
            // The newer content holds what the older one would have written.
            job.dones.insert(job.dones.begin(), std::make_move_iterator(waiting.dones.begin()),
                             std::make_move_iterator(waiting.dones.end()));
            waiting = std::move(job);
            replaced = true;
            break;
        }
        if (!replaced) jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
}

void SessionFileWriter::flush() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

std::string SessionFileWriter::joined(const Elements& elements) {
    std::string text;
    join(elements, text);
    return text;
}

void SessionFileWriter::join(const Elements& elements, std::string& text) {
    std::size_t size = 2;
    for (const auto& element : elements) size += element->text().size() + 1;
    text.clear();
    text.reserve(size);
    text += '[';
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i) text += ',';
        text += elements[i]->text();
    }
    text += ']';
}

void SessionFileWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, nothing left
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        std::optional<std::string> failure;
        try {
            join(job.elements, text_);
            if (text_.size() > job.maxBytes)
                throw FileWriteError("Could not write " + job.file.string() + ": it would take " +
                                     std::to_string(text_.size()) + " bytes, more than the " +
                                     std::to_string(job.maxBytes) + " that are read back");
            atomicWriteFile(job.file, text_, job.faults, FilePermissions::ownerOnly);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        for (const Done& done : job.dones) done(failure);
        job = Job{};
        lock.lock();
        busy_ = false;
        if (jobs_.empty()) idle_.notify_all();
    }
}

}  // namespace tessarine
