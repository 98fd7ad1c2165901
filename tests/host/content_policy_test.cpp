/*
 * Checks how a document's content security policy is extended: document_policy finds the inline
 * scripts in an HTML page and adds the SHA-256 digest of each to script-src, leaving the other
 * directives as they were.
 */
#include "platform/host/detail/content_policy.hpp"

#include <gtest/gtest.h>

#include "platform/sys/base64.hpp"
#include "platform/sys/digest.hpp"

namespace tarvo::host {
namespace {

std::string digest_of(std::string_view script) {
    // The digest is raw bytes and may contain zeros, so the view is built with an explicit size.
    const auto d = sha256(script);
    return "'sha256-" + base64_encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())) + "'";
}

TEST(ContentPolicy, DocumentsAllowTheirOwnInlineScriptsByDigest) {
    const std::string policy = "default-src 'self'; script-src 'self'; connect-src 'self'";
    // Scripts with a src, even one with spaces around the equals sign, add no digest. The
    // upper-case tag counts as a script, and data-src is not src, so that script is inline.
    const std::string html =
        "<!doctype html><html><head>"
        "<script type=\"module\" src=\"/assets/app.js\"></script>"
        "<SCRIPT id=\"check-dark-mode\">document.documentElement.classList.add('dark')</SCRIPT>"
        "<script data-src=\"x\">window.__MAP__ = JSON.parse(\"{}\")</script>"
        "<link rel=\"modulepreload\" href=\"/assets/chunk.js\">"
        "</head><body><script src = '/late.js'></script></body></html>";
    EXPECT_EQ(document_policy(policy, "text/html", html),
              "default-src 'self'; script-src 'self' " + digest_of("document.documentElement.classList.add('dark')") +
                  " " + digest_of("window.__MAP__ = JSON.parse(\"{}\")") + "; connect-src 'self'");

    // Nothing inline, or not a document: the policy as it is.
    EXPECT_EQ(document_policy(policy, "text/html", "<script type=module src=/a.js></script>"), policy);
    EXPECT_EQ(document_policy(policy, "text/javascript", "<script>x()</script>"), policy);
}

}  // namespace
}  // namespace tarvo::host
