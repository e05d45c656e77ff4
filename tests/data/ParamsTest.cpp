// The parameter-marker rule and the parameter list.

#include "data/Params.h"

#include <gtest/gtest.h>

using namespace tallyfix;

namespace {

struct MarkerCase {
    const char* text;
    const char* sent;                 // the text the database receives
    std::vector<std::string> names;   // parameters in order
};

const MarkerCase markerCases[] = {
    {"UPDATE PAY_MASTER SET PRE_PAY = :PRE_PAY , OVER_PAY = :OVER_PAY  \r\n"
     "  WHERE MASTERBILLID = :MASTERBILLID \r\n",
     "UPDATE PAY_MASTER SET PRE_PAY = ? , OVER_PAY = ?  \r\n  WHERE MASTERBILLID = ? \r\n",
     {"PRE_PAY", "OVER_PAY", "MASTERBILLID"}},
    // Colons inside literals of each quote kind are text.
    {"SELECT ':A', \" :B\", ` :C` FROM T", "SELECT ':A', \" :B\", ` :C` FROM T", {}},
    // A marker may follow each of these characters.
    {"X(:A)", "X(?)", {"A"}},
    {"X,:A", "X,?", {"A"}},
    {"X\r:A", "X\r?", {"A"}},
    {"X\n:A", "X\n?", {"A"}},
    {"X<:A", "X<?", {"A"}},
    {"X=:A", "X=?", {"A"}},
    {"X>:A", "X>?", {"A"}},
    {"X):A", "X)?", {"A"}},
    // ... but not these, nor the start of the text.
    {"X:A", "X:A", {}},
    {"12:30", "12:30", {}},
    {":A", ":A", {}},
    {"X+:A", "X+:A", {}},
    // Where a name ends.
    {"= :A;", "= ?;", {"A"}},
    {"= :A)", "= ?)", {"A"}},
    {"= :A,:B", "= ?,?", {"A", "B"}},
    {"= :A\r\n", "= ?\r\n", {"A"}},
    {"= :A+1", "= ?", {"A+1"}},
    // A colon with no name is text; a name written twice gives two parameters.
    {"= : x", "= : x", {}},
    {"A = :P OR B = :P", "A = ? OR B = ?", {"P", "P"}},
    // A literal left open runs to the end.
    {"'it''s :A", "'it''s :A", {}},
};

TEST(ParameterMarkers, FollowTheMarkerRule)
{
    for (const MarkerCase& c : markerCases) {
        SCOPED_TRACE(c.text);
        const ParsedSql parsed = parseParameterMarkers(c.text);
        EXPECT_EQ(parsed.sql, c.sent);
        EXPECT_EQ(parsed.names, c.names);
    }
}

TEST(ParameterMarkers, MultiByteCharactersCountAsOne)
{
    // A UTF-8 character before the colon is not one of the opening characters.
    const ParsedSql afterCharacter = parseParameterMarkers("X中:A = :B");
    EXPECT_EQ(afterCharacter.names, std::vector<std::string>{"B"});
    const ParsedSql inLiteral = parseParameterMarkers("WHERE R = '廠商 :A' AND X = :B");
    EXPECT_EQ(inLiteral.names, std::vector<std::string>{"B"});
}

TEST(Params, KindIsFixedByTheFirstNonNullValue)
{
    TParam param("P");
    param.setValue(FieldValue());
    EXPECT_EQ(param.DataType(), FieldType::Unknown);
    param.setValue(1.5);
    EXPECT_EQ(param.DataType(), FieldType::Float);
    param.setValue(std::string("text"));
    EXPECT_EQ(param.DataType(), FieldType::Float);
    param.setValue(FieldValue());
    EXPECT_TRUE(param.isNull());
    EXPECT_EQ(param.DataType(), FieldType::Float);
}

TEST(Params, RebuildKeepsValuesOfSameNamedParametersAndFindIgnoresCase)
{
    TParams params;
    params.rebuild({"A", "B"});
    params[0].setValue(FieldValue(int32_t(7)));
    params.rebuild({"b", "a", "c"});
    ASSERT_EQ(params.Count(), 3);
    EXPECT_TRUE(params[0].isNull());
    EXPECT_EQ(params[1].Value(), FieldValue(int32_t(7)));
    EXPECT_EQ(params[1].DataType(), FieldType::Integer);
    EXPECT_EQ(params.FindParam("C"), &params[2]);
    EXPECT_EQ(params.FindParam("D"), nullptr);
}

} // namespace
