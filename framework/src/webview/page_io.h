// The two ways the core answers the page: finishing a request of one of the
// program's own schemes (app://, ipc://), and calling a function in the
// page's main frame.
//
// Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pelio {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Finishes `request` with a response over `body`, which the response's
// stream owns (no copy). Content-Type is set even when `headers` lacks it.
void finish_scheme_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                           std::vector<uint8_t> body, const HeaderList& headers);

// Runs `body` in the view's main frame with `args` (a floating a{sv}
// GVariant, consumed) as its parameters; the result is not awaited.
void call_page(WebKitWebView* view, const char* body, GVariant* args);

}  // namespace pelio
