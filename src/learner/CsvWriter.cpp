/*
 * Builds the table text in one growing string, cell by cell. text() and number() both go through
 * field(), which writes the separator a cell needs, then the cell itself, quoted where its
 * characters call for it. endRow() closes the line and clears rowStarted_, the mark by which
 * field() knows whether a cell is the first of its line.
 */
#include "learner/CsvWriter.h"

namespace tessarine {

CsvWriter::CsvWriter(Format format) : format_(format) {
    if (format_ == Format::flashCards) out_ = "#separator:Semicolon\n#html:false\n";
}

void CsvWriter::separate() {
    if (rowStarted_) out_ += format_ == Format::csv ? ',' : ';';
}

void CsvWriter::field(std::string_view cell, bool guardFormula) {
    static constexpr std::string_view kCsvSpecial{",\"\r\n"};
    static constexpr std::string_view kCardSpecial{";\"\r\n"};
    const bool csv = format_ == Format::csv;
    const bool firstOfLine = !rowStarted_;
    separate();
    rowStarted_ = true;

    const char first = cell.empty() ? '\0' : cell.front();
    const bool guard = csv && guardFormula &&
                       (first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r');
    const bool quote = cell.find_first_of(csv ? kCsvSpecial : kCardSpecial) != std::string_view::npos ||
                       (!csv && firstOfLine && first == '#');
    if (quote) out_ += '"';
    // Comes after the opening quote, so the apostrophe is part of the cell: =a,b is written as
    // "'=a,b".
    if (guard) out_ += '\'';
    if (!quote) {
        out_ += cell;
        return;
    }
    // Copies up to and including each quote, then adds a second one: a"b becomes "a""b".
    for (std::size_t start = 0;;) {
        const std::size_t q = cell.find('"', start);
        if (q == std::string_view::npos) {
            out_ += cell.substr(start);
            break;
        }
        out_ += cell.substr(start, q + 1 - start);
        out_ += '"';
        start = q + 1;
    }
    out_ += '"';
}

CsvWriter& CsvWriter::text(std::string_view cell) {
    field(cell, true);
    return *this;
}

CsvWriter& CsvWriter::number(std::int64_t value) {
    field(std::to_string(value), false);
    return *this;
}

CsvWriter& CsvWriter::endRow() {
    out_ += '\n';
    rowStarted_ = false;
    return *this;
}

CsvWriter& CsvWriter::row(std::initializer_list<std::string_view> cells) {
    for (auto cell : cells) text(cell);
    return endRow();
}

}  // namespace tessarine
