/*
 * Checks CsvWriter in its two formats: plain CSV puts an apostrophe before text that a spreadsheet
 * could take for a formula, while flash cards open with two header lines and part their fields
 * with semicolons.
 */
#include "learner/CsvWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessarine {
namespace {

TEST(CsvWriter, QuotesAndGuardsOnlyWhatNeedsIt) {
    struct Case {
        std::string cell, csv, cards;
    };
    // In csv the apostrophe goes in before the quotes, so =1,2 is guarded and then wrapped for its
    // comma. A tab gets the apostrophe alone; a carriage return needs both.
    const std::vector<Case> cases{
        {"plain", "plain", "plain"},
        {"", "", ""},
        {"a,b", "\"a,b\"", "a,b"},
        {"a;b", "a;b", "\"a;b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\"", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\"", "\"cr\rhere\""},
        {"=SUM(A1)", "'=SUM(A1)", "=SUM(A1)"},
        {"+33 6", "'+33 6", "+33 6"},
        {"-1", "'-1", "-1"},
        {"@cmd", "'@cmd", "@cmd"},
        {"\tx", "'\tx", "\tx"},
        {"\rx", "\"'\rx\"", "\"\rx\""},
        {"=1,2", "\"'=1,2\"", "=1,2"},
        {"#tag", "#tag", "\"#tag\""},
        {"in=side", "in=side", "in=side"},
        {"\u6f22\u5b57", "\u6f22\u5b57", "\u6f22\u5b57"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        CsvWriter csv;
        csv.text(c.cell).endRow();
        EXPECT_EQ(csv.str(), c.csv + "\n");
        CsvWriter cards(CsvWriter::Format::flashCards);
        cards.text(c.cell).endRow();
        EXPECT_EQ(cards.str(), "#separator:Semicolon\n#html:false\n" + c.cards + "\n");
    }
}

TEST(CsvWriter, OnlyTheFirstFieldOfAFlashCardCanStartALine) {
    CsvWriter cards(CsvWriter::Format::flashCards);
    // "#b" follows a semicolon, so its hash cannot open a line and stays bare.
    cards.text("#a").text("#b").endRow().text("c").endRow();
    EXPECT_EQ(cards.take(), "#separator:Semicolon\n#html:false\n\"#a\";#b\nc\n");
}

TEST(CsvWriter, NumbersAreNeverGuarded) {
    CsvWriter csv;
    // number(-3) is written as it is, whereas the text "-1" gets an apostrophe.
    csv.row({"Name", "Count"}).text("x").number(-3).endRow();
    EXPECT_EQ(csv.str(), "Name,Count\nx,-3\n");
}

}  // namespace
}  // namespace tessarine
