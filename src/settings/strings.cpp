/*
 * Backs the 8-bit and UTF-16 strings with one set of buffer templates, and gives them a base
 * object that counts references. When resizeBuffer or assignText needs a new buffer, it fills that
 * one before releasing the old, so text can be cut out of a string and assigned back to it. The
 * length is stored beside the pointer: resizing carries embedded NULs along, while assigning and
 * appending stop at the first one. The void methods don't report a failed allocation, so a caller
 * that depends on the result compares lengths, as nameSettingsFiles does.
 */
#include "settings/strings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace quendra {
namespace {

// Room for n characters and the terminator, or null; n + 1 must not wrap.
template <typename Char>
Char* allocate(uint32_t n) noexcept {
    const size_t count = static_cast<size_t>(n) + 1;
    // Where size_t has 32 bits, the largest n wraps count to 0; the division keeps the byte size
    // from overflowing for wide characters.
    if (count == 0 || count > std::numeric_limits<size_t>::max() / sizeof(Char)) return nullptr;
    return static_cast<Char*>(::operator new[](count * sizeof(Char), std::nothrow));
}

template <typename Char>
void release(Char* chars) noexcept {
    ::operator delete[](chars);
}

// Looks at no character past `limit`, so text of that length needs no terminator.
template <typename Char>
uint32_t measure(const Char* text, uint32_t limit) noexcept {
    uint32_t n = 0;
    while (n < limit && text[n]) ++n;
    return n;
}

template <typename Char>
void clear(Char*& chars, uint32_t& length) noexcept {
    release(chars);
    chars = nullptr;
    length = 0;
}

// Growing sets only the final terminator: "abc" resized to 5 keeps its three characters, and the
// next two are indeterminate until the caller fills them.
template <typename Char>
bool resizeBuffer(Char*& chars, uint32_t& length, uint32_t n) noexcept {
    if (n == 0) {
        clear(chars, length);
        return true;
    }
    if (n == length && chars) return true;
    Char* fresh = allocate<Char>(n);
    if (!fresh) return false;
    fresh[n] = 0;
    const uint32_t kept = n < length ? n : length;
    if (kept) std::memcpy(fresh, chars, kept * sizeof(Char));
    release(chars);
    chars = fresh;
    length = n;
    return true;
}

// `text` may point into the string's own buffer: the copy is made before the
// old buffer goes.
template <typename Char>
void assignText(Char*& chars, uint32_t& length, const Char* text, uint32_t n) noexcept {
    if (!text) {
        clear(chars, length);
        return;
    }
    // Assigning a string to itself only trims it, here to the n characters measured.
    if (text == chars && chars) {
        if (n == 0) {
            clear(chars, length);
        } else if (resizeBuffer(chars, length, n)) {
            chars[n] = 0;
        }
        return;
    }
    // Unlike a failed resize, which keeps the old text, a failed assignment empties the string.
    Char* fresh = allocate<Char>(n);
    if (!fresh) {
        clear(chars, length);
        return;
    }
    if (n) std::memcpy(fresh, text, n * sizeof(Char));
    fresh[n] = 0;
    release(chars);
    chars = fresh;
    length = n;
}

constexpr uint32_t kUnlimited = std::numeric_limits<uint32_t>::max();

}  // namespace

uint32_t Object::getUserValue() const noexcept { return userValue_; }
void Object::setUserValue(uint32_t value) noexcept { userValue_ = value; }
int32_t Object::addRef() noexcept { return ++refCount_; }
// The count starts at 0, so a release without an earlier addRef also destroys the object. The
// result comes from a local because the member is gone after the delete.
int32_t Object::releaseRef() noexcept {
    const int32_t count = --refCount_;
    if (count <= 0) delete this;
    return count;
}
int32_t Object::dropRef() noexcept { return --refCount_; }
int32_t Object::getRefCount() const noexcept { return refCount_; }
void Object::notify(uint32_t) noexcept {}
Object* Object::self() noexcept { return this; }
Object::~Object() = default;

AString::AString(const char* text) noexcept { assign(text); }
AString::~AString() { release(chars_); }

void AString::assign(const char* text) noexcept {
    assignText(chars_, length_, text, text ? measure(text, kUnlimited) : 0);
}

void AString::assignFirst(const char* text, uint32_t n) noexcept {
    if (!text || n == 0) {
        clear(chars_, length_);
        return;
    }
    assignText(chars_, length_, text, measure(text, n));
}

bool AString::resize(uint32_t n) noexcept { return resizeBuffer(chars_, length_, n); }

void AString::append(const char* text) noexcept {
    if (!text || !*text) return;
    const size_t added = std::strlen(text);
    // Keeps the sum of both lengths within 32 bits; text too long to add leaves the string
    // unchanged.
    if (added >= kUnlimited - length_) return;
    const uint32_t old = length_;
    // The text may lie in our own buffer, which resize replaces.
    if (text >= chars_ && chars_ && text < chars_ + length_) {
        // The copy has its own buffer, so the nested call cannot come back to this branch.
        AString copy(text);
        append(copy.chars());
        return;
    }
    if (!resize(old + static_cast<uint32_t>(added))) return;
    std::memcpy(chars_ + old, text, added);
    chars_[length_] = 0;
}

void AString::assignFormatted(const char* pattern, ...) noexcept {
    if (!pattern) return;
    va_list args;
    va_start(args, pattern);
    va_list again;
    // The measuring pass uses up `args`, so the writing pass needs its own list.
    va_copy(again, args);
    const int needed = std::vsnprintf(nullptr, 0, pattern, args);
    va_end(args);
    if (needed > 0 && static_cast<unsigned>(needed) < kUnlimited) {
        // Formatting into a separate buffer lets an argument point into this string. An empty or
        // failed result leaves the old text.
        char* temporary = allocate<char>(static_cast<uint32_t>(needed));
        if (temporary) {
            const int written = std::vsnprintf(temporary, static_cast<size_t>(needed) + 1, pattern, again);
            if (written > 0) assignFirst(temporary, static_cast<uint32_t>(written));
            release(temporary);
        }
    }
    va_end(again);
}

uint32_t AString::removeAll(char ch) noexcept {
    if (!chars_) return 0;
    uint32_t kept = 0;
    // `kept` never passes `i`, so no unread character is overwritten. Removing blanks from "
    // Reverb Volume " keeps 12 of 15 characters and returns 3.
    for (uint32_t i = 0; i < length_; ++i)
        if (chars_[i] != ch) chars_[kept++] = chars_[i];
    const uint32_t removed = length_ - kept;
    if (kept == 0) {
        clear(chars_, length_);
    } else if (removed) {
        // Shrinking in place cannot fail, unlike a fresh buffer.
        chars_[kept] = 0;
        if (!resize(kept)) length_ = kept;
    }
    return removed;
}

// Cuts at the first match: "a=b" with "=" becomes "b" and returns 2. A result of 0 means no match
// and an unchanged string.
uint32_t AString::keepAfter(const char* separator) noexcept {
    if (!chars_ || !separator || !*separator) return 0;
    const char* found = std::strstr(chars_, separator);
    if (!found) return 0;
    const uint32_t position = static_cast<uint32_t>(found - chars_) + static_cast<uint32_t>(std::strlen(separator));
    assign(chars_ + position);
    return position;
}

WString::~WString() { release(chars_); }

void WString::assign(const char16_t* text) noexcept {
    assignText(chars_, length_, text, text ? measure(text, kUnlimited) : 0);
}

bool WString::resize(uint32_t n) noexcept { return resizeBuffer(chars_, length_, n); }

// With '/', "/game/System" gives position 6 and leaves "System". Without a separator it returns 0
// and changes nothing; a trailing separator leaves an empty string but a nonzero result.
uint32_t WString::keepLastComponent(char16_t separator) noexcept {
    if (!chars_ || length_ == 0) return 0;
    uint32_t position = 0;
    for (uint32_t i = 0; i < length_; ++i)
        if (chars_[i] == separator) position = i + 1;
    if (position == 0) return 0;
    assignText(chars_, length_, chars_ + position, length_ - position);
    return position;
}

bool WString::isSystemFolder() const noexcept {
    static constexpr char16_t kName[] = u"system";
    // Checking the length first also rules out a null buffer. "SYSTEM" matches, "System32" does
    // not.
    if (length_ != 6) return false;
    for (uint32_t i = 0; i < 6; ++i) {
        char16_t c = chars_[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != kName[i]) return false;
    }
    return true;
}

}  // namespace quendra
