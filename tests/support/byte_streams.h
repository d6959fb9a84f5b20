#pragma once

// Bytes spelled out by the tests: field by field (little-endian, as the files store them),
// from values or memory, and read back through a FILE stream.

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

class FieldBytes {
public:
    FieldBytes& i32(int32_t v) { return raw(&v, 4); }
    FieldBytes& u8(uint8_t v) { return raw(&v, 1); }
    FieldBytes& f32(float v) { return raw(&v, 4); }
    FieldBytes& f64(double v) { return raw(&v, 8); }
    FieldBytes& vec3d(double x, double y, double z) { return f64(x).f64(y).f64(z); }
    FieldBytes& vec3f(float x, float y, float z) { return f32(x).f32(y).f32(z); }
    FieldBytes& text(const char* t) { return raw(t, std::char_traits<char>::length(t)); }
    FieldBytes& bytes(const FieldBytes& other) { return raw(other._bytes.data(), other._bytes.size()); }
    const std::string& str() const { return _bytes; }
    size_t size() const { return _bytes.size(); }

private:
    FieldBytes& raw(const void* p, size_t n)
    {
        _bytes.append(static_cast<const char*>(p), n);
        return *this;
    }
    std::string _bytes;
};

// The bytes of one value as memory holds it.
template <typename T>
std::string ValueBytes(const T& v)
{
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// n bytes of memory; none from a null pointer.
inline std::string MemoryBytes(const void* p, int64_t n)
{
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

// A read-only stream over the bytes; closed by the destructor.
class ByteStream {
public:
    explicit ByteStream(const std::string& bytes) : _buffer(bytes)
    {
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
