// The page the browser shows once it has come back to the loopback listener.
#include <string>
#include <string_view>

#include "loopback/loopback.hpp"

namespace veltora::auth::loopback {

namespace {

// Must match the marker inside the page text byte for byte; fill_sign_in_page finds the marker by
// plain search.
constexpr std::string_view kPlaceholder = "__PRODUCT__";

// Self-contained on purpose: no script and nothing fetched, so the page renders even when the
// browser blocks everything else on this origin.
constexpr char kSignInPageText[] =
    "<!doctype html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>Signed in to Veltora</title>\n"
    "<style>\n"
    "body{margin:0;min-height:100vh;display:flex;align-items:center;"
    "justify-content:center;background:#f8fafc;color:#0f172a;"
    "font-family:'Plus Jakarta Sans', -apple-system, BlinkMacSystemFont,"
    " 'Segoe UI', system-ui, sans-serif}\n"
    ".card{margin:24px;background:#fff;padding:40px 48px;border:1px solid #e2e8f0;"
    "border-radius:16px;box-shadow:0 1px 2px rgba(15,23,42,.05),"
    "0 8px 24px rgba(15,23,42,.06);text-align:center}\n"
    ".ok{width:44px;height:44px;margin:0 auto 20px;background:#2563EB;"
    "border-radius:12px;display:flex;align-items:center;justify-content:center}\n"
    "h1{margin:0 0 8px;font-size:18px;font-weight:600}\n"
    "p{margin:0;font-size:14px;color:#64748b}\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<div class=\"card\">\n"
    "<div class=\"ok\">"
    "<svg width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"#fff\""
    " stroke-width=\"3\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"
    "<polyline points=\"20 6 9 17 4 12\"/></svg></div>\n"
    "<h1>You're signed in</h1>\n"
    "<p>You can close this tab and go back to __PRODUCT__.</p>\n"
    "</div>\n"
    "</body>\n"
    "</html>";

// The array's size counts the terminating NUL, so one is subtracted to keep it out of the page and
// its length.
constexpr std::string_view kPage{kSignInPageText, sizeof kSignInPageText - 1};

// Any edit to the page text that changes its length stops the build until this number is updated.
static_assert(kPage.size() == 1165);
// The first and last match being the same position proves the marker occurs exactly once.
static_assert(kPage.find(kPlaceholder) != std::string_view::npos &&
              kPage.find(kPlaceholder) == kPage.rfind(kPlaceholder));

}  // namespace

// A const at namespace scope would be private to this source file; the extern declaration in the
// included header gives it external linkage.
const std::string_view SIGN_IN_PAGE = kPage;

// Copies the template piecewise, putting the name in place of the marker. The search runs over the
// template only, so a name that itself contains the marker is not expanded again. A 7-byte name
// replaces the 11-byte marker, giving 1165 - 11 + 7 = 1161 bytes.
std::string fill_sign_in_page(std::string_view product_name) {
  std::string page;
  std::string_view rest = SIGN_IN_PAGE;
  for (auto at = rest.find(kPlaceholder); at != std::string_view::npos;
       at = rest.find(kPlaceholder)) {
    page.append(rest.substr(0, at));
    page.append(product_name);
    rest.remove_prefix(at + kPlaceholder.size());
  }
  page.append(rest);
  return page;
}

}  // namespace veltora::auth::loopback
