/*
 * Queues whole-file writes of JSON arrays and carries them out on a serial worker. write() records
 * a job under mutex_ and posts one writeNext() for it; a job replaced while it waits keeps its
 * place and its task. writeNext() takes the oldest job, joins the elements' texts into text_,
 * writes the file and gives the outcome to the callbacks gathered in the job. text_ is used on the
 * queue's thread alone, so it needs no lock.
 */
#include "learner/SessionFileWriter.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <iterator>

namespace tessarine {

const std::string& EncodedSession::text() const {
    std::call_once(once_, [this] {
        text_ = session_.toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        // Emptied only after the text is made: an encoding that throws leaves once_ unset and the
        // session whole, so the next call can try again.
        session_ = TranscriptionSession{};
    });
    return text_;
}

SessionFileWriter::SessionFileWriter() = default;

SessionFileWriter::~SessionFileWriter() {
    flush();  // then the queue, the last member, stops first
}

void SessionFileWriter::write(std::filesystem::path file, Elements elements, const AtomicWriteFaults* faults, Done done,
                              std::size_t maxBytes) {
    {
        std::lock_guard lock(mutex_);
        Job job{std::move(file), std::move(elements), faults, {}, maxBytes};
        if (done) job.dones.push_back(std::move(done));
        for (Job& waiting : jobs_) {
            if (waiting.file != job.file) continue;
            // The newer content holds what the older one would have written;
            // the older one's task writes it.
            job.dones.insert(job.dones.begin(), std::make_move_iterator(waiting.dones.begin()),
                             std::make_move_iterator(waiting.dones.end()));
            waiting = std::move(job);
            return;
        }
        jobs_.push_back(std::move(job));
    }
    queue_.post([this] { writeNext(); });
}

void SessionFileWriter::flush() {
    queue_.sync([] {});
}

std::string SessionFileWriter::joined(const Elements& elements) {
    std::string text;
    join(elements, text);
    return text;
}

void SessionFileWriter::join(const Elements& elements, std::string& text) {
    // Two brackets, then one comma counted per element: texts of 3 and 4 bytes reserve 11 for a
    // result of 10.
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

void SessionFileWriter::writeNext() {
    Job job;
    {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) return;
        // Once taken out, the job can no longer be replaced: a write of the same file asked from
        // here on gets a job and a task of its own.
        job = std::move(jobs_.front());
        jobs_.pop_front();
    }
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
}

}  // namespace tessarine
