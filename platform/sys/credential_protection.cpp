/*
 * Seals a text with AES-256-GCM under a per-user key file and opens it again. protect reads the
 * key, making the folder and the key when they are missing, then encrypts and encodes; unprotect
 * goes the other way and makes no key, so a missing one just gives none. The key travels as a
 * move-only Key that wipes itself, and descriptors sit in Fd so that early returns close them.
 * Failures while protecting carry a text, while those of unprotect all come out as none.
 */
#include "platform/sys/credential_protection.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/sys/base64.hpp"
#include "platform/sys/digest.hpp"
#include "platform/sys/paths.hpp"
#include "platform/sys/utf8.hpp"
#include "platform/sys/write_all.hpp"

namespace tarvo {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t key_size = 32;
// This is libcrypto's default nonce length for GCM, so neither direction sets one; another size
// would need EVP_CTRL_GCM_SET_IVLEN in both encrypt and decrypt.
constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;

// Copying is deleted so that key bytes do not multiply in memory. Whatever a Key still holds is
// wiped when it goes out of scope, error returns included.
struct Key {
    std::array<unsigned char, key_size> bytes{};
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // An array has no storage to hand over, so a move copies the bytes and must wipe the source,
    // which holds no usable key afterwards.
    Key(Key&& other) noexcept : bytes(other.bytes) { OPENSSL_cleanse(other.bytes.data(), key_size); }
    ~Key() { OPENSSL_cleanse(bytes.data(), key_size); }
};

// Accepts the -1 of a failed open, so a call's result can be wrapped first and tested after.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string os_error(int error) {
    return std::strerror(error);
}

Result<fs::path> key_folder() {
    auto data = data_dir();
    if (!data) return fail("the user's data folder is unknown");
    return *data / "tarvo";
}

fs::path key_file(const fs::path& folder) {
    return folder / "credential.key";
}

// None when there is no key file yet.
Result<std::optional<Key>> read_key(const fs::path& file) {
    // With O_NOFOLLOW a symbolic link in the key's place makes the open fail, which ends as an
    // error and not as a missing key.
    Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.fd < 0) {
        // Only a missing file may look like "no key yet", since that answer lets
        // load_or_create_key make a new one.
        if (errno == ENOENT) return std::optional<Key>();
        return fail("cannot open " + path_text(file) + ": " + os_error(errno));
    }
    struct stat info {};
    // Asks about the open descriptor, not the path, so the checks hold for the very file that is
    // read below.
    if (::fstat(in.fd, &info) != 0) return fail("cannot read " + path_text(file) + ": " + os_error(errno));
    if (!S_ISREG(info.st_mode) || info.st_size != static_cast<off_t>(key_size))
        return fail(path_text(file) + " is not a key file");
    Key key;
    std::size_t got = 0;
    // read() may deliver fewer bytes than asked for, so the loop goes on until all 32 are in; a 0
    // before that means the file was cut short after the size check.
    while (got < key_size) {
        ssize_t n = ::read(in.fd, key.bytes.data() + got, key_size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("cannot read " + path_text(file) + ": " + (n < 0 ? os_error(errno) : "file shrank"));
        got += static_cast<std::size_t>(n);
    }
    return std::optional<Key>(std::move(key));
}

// Writes a fresh key under a private temporary name and links it into place.
// link() never replaces: when another process made the key first, its key
// wins and is the one returned, so both encrypt under the same key.
Result<Key> create_key(const fs::path& folder) {
    Key key;
    // Eight random bytes give 16 hex digits, which keeps processes making a key at the same time
    // from meeting on one temporary name; O_EXCL refuses the name if they do.
    std::array<std::uint8_t, 8> tag{};
    if (RAND_bytes(key.bytes.data(), key_size) != 1 || RAND_bytes(tag.data(), tag.size()) != 1)
        return fail("no random source for the key");
    const fs::path file = key_file(folder);
    const fs::path temporary = folder / ("credential.key." + to_hex(tag) + ".tmp");
    {
        // The mode is given at creation, so there is no moment at which the file has wider access.
        Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.fd < 0) return fail("cannot create " + path_text(temporary) + ": " + os_error(errno));
        const std::string_view bytes(reinterpret_cast<const char*>(key.bytes.data()), key_size);
        // The bytes are flushed before the final name exists; otherwise a crash could leave a file
        // of the wrong length there, which read_key refuses on each later call.
        if (!write_all(out.fd, bytes) || ::fsync(out.fd) != 0) {
            const int error = errno;
            ::unlink(temporary.c_str());
            return fail("cannot write " + path_text(temporary) + ": " + os_error(error));
        }
    }
    int linked = ::link(temporary.c_str(), file.c_str());
    // Kept at once, because the unlink below may overwrite errno.
    int link_error = errno;
    if (linked != 0 && link_error != EEXIST) {
        // File systems without hard links: an atomic rename is the next best.
        linked = ::rename(temporary.c_str(), file.c_str());
        link_error = errno;
    }
    ::unlink(temporary.c_str());
    if (linked == 0) return key;
    if (link_error != EEXIST) return fail("cannot create " + path_text(file) + ": " + os_error(link_error));
    // Another process linked its file only after writing it whole, so this read does not meet a
    // half-written key. Our own key is dropped and wiped on return.
    auto winner = read_key(file);
    if (!winner.ok()) return fail(winner.error());
    if (auto& existing = winner.value()) return std::move(*existing);
    return fail(path_text(file) + " vanished while it was made");
}

Result<Key> load_or_create_key() {
    auto folder = key_folder();
    if (!folder.ok()) return fail(folder.error());
    const fs::path& dir = folder.value();
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return fail("cannot create " + path_text(dir.parent_path()) + ": " + ec.message());
    // Made apart from its parents so that this folder starts with mode 0700; one that already
    // exists keeps the mode it has.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("cannot create " + path_text(dir) + ": " + os_error(errno));
    auto existing = read_key(key_file(dir));
    // A key file that is there but unreadable or of the wrong size stops the work instead of being
    // replaced: a new key could not open texts sealed under the old one.
    if (!existing.ok()) return fail(existing.error());
    if (auto& key = existing.value()) return std::move(*key);
    return create_key(dir);
}

// Creates nothing, as a fresh key could not decrypt an existing text; an unreadable key and a
// missing one both give none.
std::optional<Key> load_existing_key() {
    auto folder = key_folder();
    if (!folder.ok()) return std::nullopt;
    auto existing = read_key(key_file(folder.value()));
    if (existing.ok()) return std::move(existing).value();
    return std::nullopt;
}

Result<std::string> encrypt(const Key& key, std::string_view plaintext) {
    // For 20 bytes of plain text the buffer has 48: nonce at 0 to 11, ciphertext at 12 to 31, tag
    // at 32 to 47. Base64 makes that 64 characters.
    std::string sealed(nonce_size + plaintext.size() + tag_size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    // GCM breaks down when a nonce repeats under one key, so each call draws a new one; equal
    // plain texts therefore give different results.
    if (RAND_bytes(out, nonce_size) != 1) return fail("no random source for the nonce");
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0, final_length = 0;
    // The order is fixed: the tag can be fetched only after the final step. GCM does not pad, so
    // the ciphertext must be exactly as long as the plain text.
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), out) == 1 &&
              EVP_EncryptUpdate(ctx.get(), out + nonce_size, &length,
                                reinterpret_cast<const unsigned char*>(plaintext.data()),
                                static_cast<int>(plaintext.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), out + nonce_size + length, &final_length) == 1 &&
              static_cast<std::size_t>(length + final_length) == plaintext.size() &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tag_size, out + nonce_size + plaintext.size()) == 1;
    if (!ok) return fail("encryption failed");
    return base64_encode(sealed);
}

std::optional<std::string> decrypt(const Key& key, std::string_view sealed) {
    // Must come before the subtraction, which would wrap around for fewer than 28 bytes. Exactly
    // 28 is valid and stands for an empty plain text.
    if (sealed.size() < nonce_size + tag_size) return std::nullopt;
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    const std::size_t size = sealed.size() - nonce_size - tag_size;
    std::string plaintext(size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plaintext.data());
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0, final_length = 0;
    // The tag is checked by the final step; nothing is returned unless it matches.
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), in) == 1 &&
              EVP_DecryptUpdate(ctx.get(), out, &length, in + nonce_size, static_cast<int>(size)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tag_size,
                                  const_cast<unsigned char*>(in + nonce_size + size)) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), out + length, &final_length) == 1;
    // The update step has already written output before the tag is compared, so after a failure
    // the buffer may hold unverified bytes and is dropped.
    if (!ok) return std::nullopt;
    return plaintext;
}

}  // namespace

Result<std::string> protect(std::string_view plaintext) {
    auto key = load_or_create_key();
    if (!key.ok()) return fail(key.error());
    return encrypt(key.value(), plaintext);
}

std::optional<std::string> unprotect(std::string_view protected_text) {
    // Malformed text is turned away before the key file is touched.
    auto sealed = base64_decode(protected_text);
    if (!sealed) return std::nullopt;
    auto key = load_existing_key();
    if (!key) return std::nullopt;
    auto plaintext = decrypt(*key, *sealed);
    // protect takes any bytes, so a matching tag does not prove valid UTF-8; a sealed text that is
    // not UTF-8 does not come back.
    if (!plaintext || !is_valid_utf8(*plaintext)) return std::nullopt;
    return plaintext;
}

}  // namespace tarvo
