// The part of GoogleTest that the engine checks use, for the mingw build,
// which has no GoogleTest: TEST, the EXPECT_ and ASSERT_ comparisons with
// messages streamed after them, SCOPED_TRACE and GTEST_SKIP. shim_main.cpp
// runs the checks: all, or those named (NAME or -NAME to leave one out).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace shim {

using TestFunction = void (*)();
// Returns a bool only so that TEST can call it from a static initialiser. The name is kept as a
// pointer, so it must live as long as the program, as a string literal does.
bool add(const char* name, TestFunction function);

// What a failed or skipped check says.
class Message {
public:
    template <typename T>
    Message& operator<<(const T& value) {
        text_ << value;
        return *this;
    }
    [[nodiscard]] std::string str() const { return text_.str(); }

private:
    std::ostringstream text_;
};

struct Result {
    bool ok;
    std::string text;
    explicit operator bool() const { return ok; }
};

// Takes its message through operator= because assignment binds more loosely than <<: everything
// streamed after the macro is gathered into the Message first, then handed over in one piece. It
// returns void, so an ASSERT_ can write `return` in front of it.
class Report {
public:
    Report(const char* file, int line, Result result) : file_(file), line_(line), result_(std::move(result)) {}
    void operator=(const Message& message) const;

private:
    const char* file_;
    int line_;
    Result result_;
};

// Works like Report, by assignment, but marks the running check as skipped.
class Skip {
public:
    void operator=(const Message& message) const;
};

// Adds a line of context for as long as the object lives. Scopes nest, so the destructor need only
// remove the newest line.
class Trace {
public:
    Trace(const char* file, int line, const std::string& text);
    ~Trace();
};

// Finds out at compile time whether a value can be written to a stream, so that text() also
// compiles for types without operator<<.
template <typename T, typename = void>
struct Streamable : std::false_type {};
template <typename T>
struct Streamable<T, std::void_t<decltype(std::declval<std::ostream&>() << std::declval<const T&>())>>
    : std::true_type {};

// The order of the cases matters. Enums come first, as scoped ones have no operator<<; bool and
// the 8-bit integers come before the streamable types, which would print true as 1 and the byte 65
// as the letter A.
template <typename T>
std::string text(const T& value) {
    std::ostringstream out;
    if constexpr (std::is_enum_v<T>)
        out << static_cast<long long>(value);
    else if constexpr (std::is_same_v<T, bool>)
        out << (value ? "true" : "false");
    else if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, int8_t>)
        out << int(value);
    else if constexpr (Streamable<T>::value)
        out << value;
    else
        out << "(a value)";
    return out.str();
}

// Builds text only on failure: EXPECT_EQ(n, 3) with n at 2 says "n == 3: 2 against 3".
template <typename A, typename B, typename Test>
Result compare(const A& a, const B& b, const char* aText, const char* bText, const char* how, Test test) {
    if (test(a, b)) return {true, {}};
    return {false, std::string(aText) + " " + how + " " + bText + ": " + text(a) + " against " + text(b)};
}

inline Result truth(bool value, const char* expression, bool expected) {
    if (value == expected) return {true, {}};
    return {false, std::string(expression) + " is " + (value ? "true" : "false")};
}

// The tolerance itself still passes. A NaN on either side fails, because no comparison with NaN
// holds.
inline Result near(double a, double b, double tolerance, const char* aText, const char* bText) {
    if (std::fabs(a - b) <= tolerance) return {true, {}};
    return {false, std::string(aText) + " near " + bText + ": " + text(a) + " against " + text(b) + ", more than " +
                       text(tolerance) + " apart"};
}

// Within four units in the last place, as GoogleTest's float comparison.
inline Result floatEqual(float a, float b, const char* aText, const char* bText) {
    // Turns the sign-and-magnitude bits into an unsigned scale that rises with the value. Both
    // zeros land on 0x80000000, and the smallest negative number on 0x7FFFFFFF, one step below, so
    // distances across zero come out right.
    auto biased = [](float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        return (bits & 0x80000000u) ? ~bits + 1 : bits | 0x80000000u;
    };
    const uint32_t x = biased(a), y = biased(b);
    // The smaller is taken from the larger, since an unsigned difference would wrap. NaN is ruled
    // out by itself, as its bits could lie within four steps of another value's.
    const bool close = !std::isnan(a) && !std::isnan(b) && (x > y ? x - y : y - x) <= 4;
    if (close) return {true, {}};
    return {false, std::string(aText) + " float-equal " + bText + ": " + text(a) + " against " + text(b)};
}

// Two overloads let SCOPED_TRACE take a streamed Message as well as a string or a literal.
inline std::string traceText(const Message& message) { return message.str(); }
inline std::string traceText(const std::string& text) { return text; }

}  // namespace shim

namespace testing {
using Message = ::shim::Message;
}

// Declares the function, registers it under "suite.name" before main runs, then opens its
// definition, so the braces after the macro become the body.
#define TEST(suite, name)                                                                        \
    static void shim_##suite##_##name();                                                         \
    static const bool shim_added_##suite##_##name = ::shim::add(#suite "." #name, &shim_##suite##_##name); \
    static void shim_##suite##_##name()

// The result is computed once and stays in scope for the else branch. Having its own else, the
// macro cannot capture an else of the caller's, and what is streamed after it is evaluated only on
// failure.
#define SHIM_CHECK(result, on_failure)                       \
    if (::shim::Result shim_result = (result))               \
        ;                                                    \
    else                                                     \
        on_failure ::shim::Report(__FILE__, __LINE__, shim_result) = ::shim::Message()

#define SHIM_EXPECT(result) SHIM_CHECK(result, )
// The `return` leaves only the function it stands in, which must return void; a caller of a helper
// carries on.
#define SHIM_ASSERT(result) SHIM_CHECK(result, return)

// The operands arrive here with their macros already expanded, so the failure text shows the
// expansion, while EXPECT_TRUE quotes its condition as written.
#define SHIM_COMPARE(a, b, how, op) \
    ::shim::compare((a), (b), #a, #b, how, [](const auto& x, const auto& y) { return x op y; })

#define EXPECT_TRUE(c) SHIM_EXPECT(::shim::truth(bool(c), #c, true))
#define EXPECT_FALSE(c) SHIM_EXPECT(::shim::truth(bool(c), #c, false))
#define EXPECT_EQ(a, b) SHIM_EXPECT(SHIM_COMPARE(a, b, "==", ==))
#define EXPECT_NE(a, b) SHIM_EXPECT(SHIM_COMPARE(a, b, "!=", !=))
#define EXPECT_LT(a, b) SHIM_EXPECT(SHIM_COMPARE(a, b, "<", <))
#define EXPECT_LE(a, b) SHIM_EXPECT(SHIM_COMPARE(a, b, "<=", <=))
#define EXPECT_GT(a, b) SHIM_EXPECT(SHIM_COMPARE(a, b, ">", >))
#define EXPECT_GE(a, b) SHIM_EXPECT(SHIM_COMPARE(a, b, ">=", >=))
#define EXPECT_NEAR(a, b, t) SHIM_EXPECT(::shim::near((a), (b), (t), #a, #b))
#define EXPECT_FLOAT_EQ(a, b) SHIM_EXPECT(::shim::floatEqual((a), (b), #a, #b))

#define ASSERT_TRUE(c) SHIM_ASSERT(::shim::truth(bool(c), #c, true))
#define ASSERT_FALSE(c) SHIM_ASSERT(::shim::truth(bool(c), #c, false))
#define ASSERT_EQ(a, b) SHIM_ASSERT(SHIM_COMPARE(a, b, "==", ==))
#define ASSERT_NE(a, b) SHIM_ASSERT(SHIM_COMPARE(a, b, "!=", !=))
#define ASSERT_LT(a, b) SHIM_ASSERT(SHIM_COMPARE(a, b, "<", <))
#define ASSERT_GT(a, b) SHIM_ASSERT(SHIM_COMPARE(a, b, ">", >))
#define ASSERT_GE(a, b) SHIM_ASSERT(SHIM_COMPARE(a, b, ">=", >=))

#define SHIM_CONCAT2(a, b) a##b
#define SHIM_CONCAT(a, b) SHIM_CONCAT2(a, b)
#define SCOPED_TRACE(text) \
    const ::shim::Trace SHIM_CONCAT(shim_trace_, __LINE__)(__FILE__, __LINE__, ::shim::traceText(text))

#define GTEST_SKIP() return ::shim::Skip() = ::shim::Message()
