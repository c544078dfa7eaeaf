// The binary dump in memory: the same bytes a postcard file holds, as a
// string, and a record read back from such bytes.  Pickling goes through it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "io/postcard.h"

namespace borvane {

class StringSink final : public ByteSink {
public:
    void write(const uint8_t* data, size_t n) override { out.append(reinterpret_cast<const char*>(data), n); }
    std::string out;
};

class BytesSource final : public ByteSource {
public:
    explicit BytesSource(std::string_view data) : data_(data) {}
    size_t read(uint8_t* data, size_t max) override {
        const size_t n = std::min(max, data_.size());
        std::memcpy(data, data_.data(), n);
        data_.remove_prefix(n);
        return n;
    }

private:
    std::string_view data_;
};

template <class T>
std::string postcard_bytes(const T& value) {
    StringSink sink;
    Encoder e(sink);
    encode(e, value);
    e.flush();
    return std::move(sink.out);
}

// Bytes after the record are not looked at, as with files.
template <class T>
T from_postcard_bytes(std::string_view data) {
    BytesSource source(data);
    Decoder d(source);
    T value{};
    decode(d, value);
    return value;
}

}  // namespace borvane
