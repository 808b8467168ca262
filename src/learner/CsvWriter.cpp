#include "learner/CsvWriter.h"

namespace tessarine {

CsvWriter::CsvWriter(Format format) : format_(format) {
    if (format_ == Format::flashCards) out_ = "#separator:Semicolon\n#html:false\n";
}

void CsvWriter::separate() {
    if (rowStarted_) out_ += format_ == Format::csv ? ',' : ';';
}

void CsvWriter::field(std::string_view cell, bool guardFormula) {
    const bool csv = format_ == Format::csv;
    const bool firstOfLine = !rowStarted_;
    separate();
    rowStarted_ = true;

    std::string value;
    if (csv && guardFormula && !cell.empty() &&
        (cell.front() == '=' || cell.front() == '+' || cell.front() == '-' || cell.front() == '@' ||
         cell.front() == '\t' || cell.front() == '\r'))
        value = "'";
    value += cell;

    const char separator = csv ? ',' : ';';
    bool quote = value.find_first_of(std::string{separator, '"', '\r', '\n'}) != std::string::npos;
    if (!csv && firstOfLine && !value.empty() && value.front() == '#') quote = true;
    if (!quote) {
        out_ += value;
        return;
    }
    out_ += '"';
    for (char c : value) {
        if (c == '"') out_ += '"';
        out_ += c;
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
