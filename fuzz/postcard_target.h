// The harness shared by the binary-reader fuzz targets: the input is a
// file's bytes, read through a decoder whose source hands them out in
// uneven pieces (so texts and varints straddle refills).  A record that
// loads must encode to bytes that load back to an equal record, and those
// bytes must encode to themselves.  Refusals (ValueError, InternalError) are
// the expected outcome of most inputs; anything else escapes and is
// reported as a crash.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "io/postcard.h"
#include "utils/errors.h"

namespace borvane::fuzz {

class MemorySource final : public ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t read(uint8_t* out, size_t max) override {
        static constexpr size_t kPieces[] = {1, 7, 8192, 3, 100};
        size_t n = std::min({max, size_ - pos_, kPieces[calls_++ % 5]});
        std::memcpy(out, data_ + pos_, n);
        pos_ += n;
        return n;
    }

private:
    const uint8_t* data_;
    size_t size_, pos_ = 0, calls_ = 0;
};

class MemorySink final : public ByteSink {
public:
    void write(const uint8_t* data, size_t n) override { bytes.insert(bytes.end(), data, data + n); }
    std::vector<uint8_t> bytes;
};

template <class T>
std::vector<uint8_t> encode_to_bytes(const T& value) {
    MemorySink sink;
    Encoder e(sink);
    encode(e, value);
    e.flush();
    return sink.bytes;
}

template <class T>
T decode_from_bytes(const uint8_t* data, size_t size) {
    MemorySource source(data, size);
    Decoder d(source);
    T value{};
    decode(d, value);
    return value;
}

// Loads T from the input; on success checks the round trip and hands the
// record to `exercise`, which may use it in any way a caller could.
template <class T, class Exercise>
int fuzz_postcard_record(const uint8_t* data, size_t size, Exercise&& exercise) {
    T value;
    try {
        value = decode_from_bytes<T>(data, size);
    } catch (const ValueError&) {
        return 0;
    } catch (const InternalError&) {
        return 0;  // a gate text that names no gate
    }
    std::vector<uint8_t> canonical;
    try {
        canonical = encode_to_bytes(value);
    } catch (const ValueError&) {
        return 0;  // nothing that loads is refused at writing today, but a writer may be stricter
    }
    T again = decode_from_bytes<T>(canonical.data(), canonical.size());
    if (!(again == value) || encode_to_bytes(again) != canonical) std::abort();
    try {
        exercise(value);
    } catch (const ValueError&) {
    } catch (const InternalError&) {
    }
    return 0;
}

}  // namespace borvane::fuzz
