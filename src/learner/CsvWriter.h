#pragma once
// The one writer of the learner's exported tables: the vocabulary and
// statistics CSV files, the word tracker's CSV text and the flash-card text.
//
// Rows end with a line feed. CSV (comma-separated): a field holding a comma,
// a double quote, a carriage return or a line feed is put in double quotes,
// its quotes doubled (RFC 4180); a text cell that begins with "=", "+", "-",
// "@", a tab or a carriage return gets an apostrophe in front, so that a
// spreadsheet shows it as text instead of running it as a formula. Flash
// cards (semicolon-separated, the form flash-card programs import): the
// text begins with the lines "#separator:Semicolon" and "#html:false", which
// say how to read it (older programs skip lines beginning with "#"); a field
// holding a semicolon, a double quote, a carriage return or a line feed, or
// one that would begin a line with "#", is put in double quotes, its quotes
// doubled.
//
// A plain value; not shared between threads.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tessarine {

class CsvWriter {
public:
    enum class Format { csv, flashCards };

    explicit CsvWriter(Format format = Format::csv);

    // A text cell of the current row.
    CsvWriter& text(std::string_view cell);
    // A number cell: written as it stands, never guarded.
    CsvWriter& number(std::int64_t value);
    // Ends the current row.
    CsvWriter& endRow();
    // A whole row of text cells.
    CsvWriter& row(std::initializer_list<std::string_view> cells);

    const std::string& str() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void separate();
    void field(std::string_view cell, bool guardFormula);

    Format format_;
    std::string out_;
    bool rowStarted_ = false;
};

}  // namespace tessarine
