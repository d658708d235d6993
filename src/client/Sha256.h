// SHA-256, from the system's own library: nettle on Linux, Windows' BCrypt
// in pxr.exe. Bytes go in as they come; the digest is taken once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pxr::client {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Add(const uint8_t* bytes, size_t count);
    // The digest of everything added, taken once; none where the system's
    // library failed (BCrypt may; nettle where it cannot be loaded).
    std::optional<std::array<uint8_t, 32>> Finish();
    // Why the system's library cannot be had at all (empty when it can), to
    // say before any file is read rather than after each.
    static std::string Unavailable();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The digest in lower-case hexadecimal, as sha256sum prints it.
inline std::string HexOf(const std::array<uint8_t, 32>& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const uint8_t byte : digest) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

}  // namespace pxr::client
