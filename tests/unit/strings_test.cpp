/*
 * Checks the narrow and wide strings through their public calls, then the reference counting and
 * virtual table order of Object. A string can be empty in two ways, null or holding a zero-length
 * buffer, and isNull() tells them apart; several tests track which form an operation leaves
 * behind. The table tests give each case its own string and compare text, length and returned
 * value. The counting test watches destruction through a flag outside the object, so its sequence
 * of calls matters.
 */
#include "settings/strings.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>

namespace quendra {
namespace {

// Starts a string in one of its two empty forms, or with a text.
enum class Start { Null, EmptyBuffer, Text };

// Start::Null does nothing, so `s` must be freshly constructed. `text` is read for Start::Text
// alone and may be null otherwise.
void prepare(AString& s, Start start, const char* text) {
    if (start == Start::Text) s.assign(text);
    if (start == Start::EmptyBuffer) s.assign("");
}

TEST(AStringEmptyForms, AssignOfEmptyTextKeepsABufferNullTextAndResizeZeroDoNot) {
    AString a;
    EXPECT_TRUE(a.isNull());
    a.assign("");
    EXPECT_FALSE(a.isNull());
    EXPECT_EQ(a.length(), 0u);
    EXPECT_STREQ(a.chars(), "");
    a.assign(nullptr);
    EXPECT_TRUE(a.isNull());
    // Text is put back first: the string is already null here, so resize(0) would otherwise prove
    // nothing.
    a.assign("abc");
    a.resize(0);
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(a.length(), 0u);
}

TEST(AStringEmptyForms, EveryOperationTreatsBothFormsAlike) {
    for (Start start : {Start::Null, Start::EmptyBuffer}) {
        SCOPED_TRACE(start == Start::Null ? "null" : "empty buffer");
        AString s;
        prepare(s, start, nullptr);
        EXPECT_EQ(s.removeAll(' '), 0u);
        EXPECT_EQ(s.keepAfter("="), 0u);
        EXPECT_EQ(s.length(), 0u);
        // Appending afterwards shows that the calls above left either empty form usable.
        s.append("xy");
        EXPECT_STREQ(s.chars(), "xy");
        EXPECT_EQ(s.length(), 2u);
    }
}

TEST(AStringRemoveAll, TableOfCases) {
    struct Case {
        Start start;
        const char* text;
        char ch;
        const char* left;
        uint32_t removed;
        // A removal that leaves no text ends in the null form: three spaces give 3 removed and
        // null. The empty buffer becomes null too, although nothing was removed from it.
        bool nullAfter;
    } cases[] = {
        {Start::Text, " reverb volume ", ' ', "reverbvolume", 3, false},
        {Start::Text, "   ", ' ', "", 3, true},
        {Start::Null, nullptr, ' ', "", 0, true},
        {Start::EmptyBuffer, nullptr, ' ', "", 0, true},
        {Start::Text, "abc", 'x', "abc", 0, false},
        {Start::Text, "a\nb\n", '\n', "ab", 2, false},
        {Start::Text, "x", 'x', "", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        AString s;
        prepare(s, c.start, c.text);
        EXPECT_EQ(s.removeAll(c.ch), c.removed);
        // Holds for null results as well, so chars() must yield "" there and not a null pointer.
        EXPECT_STREQ(s.chars(), c.left);
        EXPECT_EQ(s.length(), std::strlen(c.left));
        EXPECT_EQ(s.isNull(), c.nullAfter);
    }
}

TEST(AStringKeepAfter, TableOfCases) {
    struct Case {
        const char* text;
        const char* separator;
        const char* left;
        // Index just past the first separator: in "key = value" the match starts at 3 and is 3
        // long, giving 6. 0 means no match or an empty separator, whereas "abc=" matches and
        // returns 4 with nothing left.
        uint32_t position;
    } cases[] = {
        {"a=b=c", "=", "b=c", 2},
        {"abc", "=", "abc", 0},
        {"abc=", "=", "", 4},
        {"=x", "=", "x", 1},
        {"key = value", " = ", "value", 6},
        {"abc", "", "abc", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        AString s(c.text);
        EXPECT_EQ(s.keepAfter(c.separator), c.position);
        EXPECT_STREQ(s.chars(), c.left);
        EXPECT_EQ(s.length(), std::strlen(c.left));
    }
}

TEST(AStringAssignFirst, TableOfCases) {
    // The array holds a NUL at index 1, so a limit of 4 still copies just "a": the copy stops at
    // the limit or the first NUL, whichever comes first.
    static const char kWithNul[] = "a\0bc";
    struct Case {
        const char* text;
        uint32_t n;
        const char* result;
    } cases[] = {
        {"ab", 5, "ab"}, {"ab", 0, ""}, {"abcdef", 3, "abc"}, {nullptr, 3, ""}, {kWithNul, 4, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        // Old content makes a call that wrongly does nothing visible: null text and a limit of 0
        // must both clear it.
        AString s("old");
        s.assignFirst(c.text, c.n);
        EXPECT_STREQ(s.chars(), c.result);
        EXPECT_EQ(s.length(), std::strlen(c.result));
    }
}

// The source points into the string's own buffer, so the text must be copied before that buffer is
// freed or overwritten.
TEST(AStringAssign, FromItsOwnBufferOrInsideIt) {
    AString s("abcdef");
    s.assign(s.chars());
    EXPECT_STREQ(s.chars(), "abcdef");
    s.assignFirst(s.chars(), 3);
    EXPECT_STREQ(s.chars(), "abc");
    EXPECT_EQ(s.length(), 3u);
    s.assign(s.chars() + 1);
    EXPECT_STREQ(s.chars(), "bc");
    s.append(s.chars());
    EXPECT_STREQ(s.chars(), "bcbc");
}

TEST(AStringResize, KeepsThePrefixAndTerminates) {
    AString s("abcdef");
    ASSERT_TRUE(s.resize(3));
    EXPECT_STREQ(s.chars(), "abc");
    ASSERT_TRUE(s.resize(5));
    EXPECT_EQ(s.length(), 5u);
    // Only the kept prefix and the terminator are checked; the two characters added by growing
    // from 3 to 5 have no promised value.
    EXPECT_EQ(std::memcmp(s.chars(), "abc", 3), 0);
    EXPECT_EQ(s.chars()[5], '\0');
    const char* before = s.chars();
    ASSERT_TRUE(s.resize(5));
    EXPECT_EQ(s.chars(), before);  // the same length does nothing
}

TEST(AStringAppend, EmptyTextChangesNothing) {
    AString s("ab");
    const char* before = s.chars();
    s.append("");
    s.append(nullptr);
    // An equal pointer shows that neither call replaced the buffer.
    EXPECT_EQ(s.chars(), before);
    s.append("cd");
    EXPECT_STREQ(s.chars(), "abcd");
    EXPECT_EQ(s.length(), 4u);
}

TEST(AStringAssignFormatted, TableOfCases) {
    AString s("old");
    s.assignFormatted("System\\%s", "Vellacorde.ini");
    EXPECT_STREQ(s.chars(), "System\\Vellacorde.ini");
    s.assignFormatted("%d-%s", 42, "x");
    EXPECT_STREQ(s.chars(), "42-x");
    s.assignFormatted("%s", "");  // formats to nothing: unchanged
    EXPECT_STREQ(s.chars(), "42-x");
}

TEST(WStringKeepLastComponent, TableOfCases) {
    struct Case {
        const char16_t* text;
        char16_t separator;
        const char16_t* left;
        // Index just past the last separator: "C:\Games\System" has them at 2 and 8, giving 9. 0
        // means none was found, and the text stays whole.
        uint32_t position;
    } cases[] = {
        {u"C:\\Games\\System", u'\\', u"System", 9},
        {u"C:\\", u'\\', u"", 3},
        {u"NoSeparator", u'\\', u"NoSeparator", 0},
        {u"", u'\\', u"", 0},
        {u"/games/SYSTEM", u'/', u"SYSTEM", 7},
        {u"/", u'/', u"", 1},
        {u"C:\\Games\\System", u'/', u"C:\\Games\\System", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::u16string(c.text).size()));
        WString s;
        s.assign(c.text);
        EXPECT_EQ(s.keepLastComponent(c.separator), c.position);
        // Wrapped in u16string because comparing the raw pointers would compare addresses.
        EXPECT_EQ(std::u16string(s.chars()), std::u16string(c.left));
        EXPECT_EQ(s.length(), std::u16string(c.left).size());
    }
}

// The whole text must match, so one character more or less fails. U+017F is a long s that full
// Unicode case rules would fold to S.
TEST(WStringIsSystemFolder, TableOfCases) {
    struct Case {
        const char16_t* text;
        bool system;
    } cases[] = {
        {u"System", true},  {u"SYSTEM", true},  {u"system", true},   {u"sYsTeM", true},
        {u"System2", false}, {u"", false},      {u"Syste", false},   {u"Systen", false},
        {u"\u017Fystem", false},  // only A to Z fold
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        WString s;
        s.assign(cases[i].text);
        EXPECT_EQ(s.isSystemFolder(), cases[i].system) << "case " << i;
    }
    WString null;
    EXPECT_FALSE(null.isSystemFolder());
}

TEST(WStringResize, ZeroGivesTheNullForm) {
    WString s;
    s.assign(u"abc");
    ASSERT_TRUE(s.resize(2));
    EXPECT_EQ(std::u16string(s.chars()), u"ab");
    ASSERT_TRUE(s.resize(0));
    EXPECT_TRUE(s.isNull());
    EXPECT_EQ(s.keepLastComponent(u'\\'), 0u);
}

// Writes through a reference when destroyed, so the flag must outlive the object. Tests read the
// flag, since the object's pointer is dangling by then.
struct Probe : Object {
    explicit Probe(bool& gone) : gone(gone) {}
    ~Probe() override { gone = true; }
    bool& gone;
};

TEST(ObjectReferences, ReleaseDestroysAtZeroOrBelowDropNever) {
    bool gone = false;
    auto* probe = new Probe(gone);
    EXPECT_EQ(probe->getRefCount(), 0);
    EXPECT_EQ(probe->getUserValue(), 0u);
    probe->setUserValue(0xDEADBEEF);
    EXPECT_EQ(probe->getUserValue(), 0xDEADBEEFu);
    EXPECT_EQ(probe->self(), probe);
    probe->notify(7);
    probe->addRef();
    probe->addRef();
    EXPECT_EQ(probe->getRefCount(), 2);
    // The count goes 2, 1, 0, -1 without destroying anything.
    probe->dropRef();
    probe->dropRef();
    probe->dropRef();
    EXPECT_EQ(probe->getRefCount(), -1);
    EXPECT_FALSE(gone);
    // Three references lift the count from -1 to 2, so the first release returns 1 and the second
    // reaches 0 and destroys.
    probe->addRef();
    probe->addRef();
    probe->addRef();
    EXPECT_EQ(probe->releaseRef(), 1);
    EXPECT_FALSE(gone);
    probe->releaseRef();
    EXPECT_TRUE(gone);

    bool belowGone = false;
    auto* below = new Probe(belowGone);
    below->dropRef();
    below->releaseRef();  // -2: destroyed as well
    EXPECT_TRUE(belowGone);

    // A new object starts at 0, not 1, so a release without an addRef takes it to -1.
    bool freshGone = false;
    (new Probe(freshGone))->releaseRef();  // count 0: destroyed at once
    EXPECT_TRUE(freshGone);
}

#if defined(__GNUC__)
// Under the Itanium ABI a pointer to a virtual member holds 1 + its offset
// in the table.
template <typename Member>
ptrdiff_t slotOf(Member member) {
    // A member pointer is larger than this under that ABI; only its first word, which holds the
    // table offset, is copied. With 8-byte pointers slot 3 is stored as 25, and (25 - 1) / 8 gives
    // 3.
    ptrdiff_t raw;
    std::memcpy(&raw, &member, sizeof raw);
    return (raw - 1) / static_cast<ptrdiff_t>(sizeof(void*));
}

// Adding or reordering virtual methods shifts these numbers, and callers built against the old
// order would then reach the wrong method.
TEST(ObjectTable, SlotsInTheDocumentedOrder) {
    EXPECT_EQ(slotOf(&Object::getUserValue), 0);
    EXPECT_EQ(slotOf(&Object::setUserValue), 1);
    EXPECT_EQ(slotOf(&Object::addRef), 2);
    EXPECT_EQ(slotOf(&Object::releaseRef), 3);
    EXPECT_EQ(slotOf(&Object::dropRef), 4);
    EXPECT_EQ(slotOf(&Object::getRefCount), 5);
    EXPECT_EQ(slotOf(&Object::notify), 6);
    EXPECT_EQ(slotOf(&Object::self), 7);
    // The strings keep slots 0 to 7.
    EXPECT_EQ(slotOf(&AString::self), 7);
    EXPECT_EQ(slotOf(&WString::getUserValue), 0);
}
#endif

}  // namespace
}  // namespace quendra
