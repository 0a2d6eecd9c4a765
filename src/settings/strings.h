// A reference-counted base and two owning strings, 8-bit and UTF-16, for the
// settings file. Each string owns its buffer alone; nothing here throws, and
// a failed allocation leaves a string empty or unchanged, never half-made.
#pragma once

#include <cstdint>

#include "platform/services.h"

namespace quendra {

class Object {
public:
    Object() noexcept = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // The order of these declarations is the order of the table slots.
    virtual uint32_t getUserValue() const noexcept;
    virtual void setUserValue(uint32_t value) noexcept;
    virtual int32_t addRef() noexcept;
    // Destroys a heap object once the count drops to 0 or below.
    virtual int32_t releaseRef() noexcept;
    virtual int32_t dropRef() noexcept;
    virtual int32_t getRefCount() const noexcept;
    virtual void notify(uint32_t value) noexcept;
    virtual Object* self() noexcept;
    virtual ~Object();

protected:
    int32_t refCount_ = 0;
    uint32_t userValue_ = 0;
};

class AString final : public Object {
public:
    AString() noexcept = default;
    explicit AString(const char* text) noexcept;
    ~AString() override;

    // Never null: the empty string reads as "" whichever form it has.
    [[nodiscard]] const char* chars() const noexcept { return chars_ ? chars_ : ""; }
    [[nodiscard]] char* data() noexcept { return chars_; }
    [[nodiscard]] uint32_t length() const noexcept { return length_; }
    [[nodiscard]] bool isNull() const noexcept { return chars_ == nullptr; }

    void assign(const char* text) noexcept;
    void assignFirst(const char* text, uint32_t n) noexcept;
    // False (string unchanged) when the buffer cannot be had.
    bool resize(uint32_t n) noexcept;
    void append(const char* text) noexcept;
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    void assignFormatted(const char* pattern, ...) noexcept;
    uint32_t removeAll(char ch) noexcept;
    uint32_t keepAfter(const char* separator) noexcept;

private:
    char* chars_ = nullptr;
    uint32_t length_ = 0;
};

class WString final : public Object {
public:
    WString() noexcept = default;
    ~WString() override;

    [[nodiscard]] const char16_t* chars() const noexcept { return chars_ ? chars_ : u""; }
    [[nodiscard]] char16_t* data() noexcept { return chars_; }
    [[nodiscard]] uint32_t length() const noexcept { return length_; }
    [[nodiscard]] bool isNull() const noexcept { return chars_ == nullptr; }

    void assign(const char16_t* text) noexcept;
    bool resize(uint32_t n) noexcept;
    // Cuts at the path separator of the build ('\\' on Windows, '/' natively).
    uint32_t keepLastComponent(char16_t separator = platform::kPathSeparator) noexcept;
    [[nodiscard]] bool isSystemFolder() const noexcept;

private:
    char16_t* chars_ = nullptr;
    uint32_t length_ = 0;
};

}  // namespace quendra
