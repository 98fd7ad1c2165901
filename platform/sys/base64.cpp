#include "platform/sys/base64.hpp"

#include <glib.h>

#include <memory>

namespace tarvo {

std::string base64_encode(std::string_view bytes) {
    std::unique_ptr<gchar, decltype(&g_free)> text(
        g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()), &g_free);
    return std::string(text.get());
}

std::optional<std::string> base64_decode(std::string_view text) {
    std::string bytes(text.size() / 4 * 3 + 3, '\0');  // the room GLib asks for
    gint state = 0;
    guint save = 0;
    bytes.resize(
        g_base64_decode_step(text.data(), text.size(), reinterpret_cast<guchar*>(bytes.data()), &state, &save));
    // GLib skips characters outside the alphabet and reads text without its
    // padding; only the one canonical text of the bytes is accepted here.
    if (base64_encode(bytes) != text) return std::nullopt;
    return bytes;
}

}  // namespace tarvo
