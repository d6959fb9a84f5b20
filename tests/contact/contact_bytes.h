/*
 * Builds record images in memory and feeds them to code that reads from a FILE, with no file on
 * disk. Chained appends on the builder grow one string, which the stream class copies and opens
 * for reading. A separate helper goes the other way and returns what a callback writes.
 */
#pragma once

// Little-endian bytes of contact records, field by field, for the contact-section tests.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

class ContactBytes {
public:
    ContactBytes& i32(int32_t v) { return raw(&v, 4); }
    ContactBytes& u8(uint8_t v) { return raw(&v, 1); }
    ContactBytes& f32(float v) { return raw(&v, 4); }
    ContactBytes& f64(double v) { return raw(&v, 8); }
    ContactBytes& vec3d(double x, double y, double z) { return f64(x).f64(y).f64(z); }
    ContactBytes& vec3f(float x, float y, float z) { return f32(x).f32(y).f32(z); }
    ContactBytes& bytes(const ContactBytes& other) { return raw(other._bytes.data(), other._bytes.size()); }
    const std::string& str() const { return _bytes; }
    size_t size() const { return _bytes.size(); }

private:
    // Copies the value as it lies in memory, so the order is the host's: on a little-endian
    // machine i32(1) appends 01 00 00 00. No padding is added between fields.
    ContactBytes& raw(const void* p, size_t n)
    {
        _bytes.append(static_cast<const char*>(p), n);
        return *this;
    }
    std::string _bytes;
};

// A read-only stream over the bytes; closed by the destructor.
class ByteStream {
public:
    explicit ByteStream(const std::string& bytes) : _buffer(bytes)
    {
        // The stream reads the object's own copy, so _buffer must outlive _f. Empty input asks for
        // one byte, since fmemopen may refuse size zero.
        _f = fmemopen(_buffer.empty() ? nullptr : &_buffer[0], _buffer.size() ? _buffer.size() : 1, "rb");
        if (!_f)
            throw std::runtime_error("fmemopen failed");
    }
    ~ByteStream() { std::fclose(_f); }
    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;
    FILE* get() const { return _f; }
    long position() const { return std::ftell(_f); }

private:
    std::string _buffer;
    FILE* _f;
};

// What a function prints on a stream.
template <typename F>
std::string PrintedText(F print)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    print(out);
    // text and size are only valid after a flush or close, so the close comes before the copy.
    std::fclose(out);
    std::string s(text, size);
    std::free(text);
    return s;
}
