// Which links a user's new-window click may hand to the desktop's browser.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "framework/gtk/window.hpp"

namespace {

using fw::gtk::is_openable_web_link;

TEST(WebLink, OrdinaryWebPagesOpen) {
  for (std::string_view url : {
           "https://www.w3.org/WAI/standards-guidelines/wcag/",
           "http://example.com",
           "HTTPS://Example.com/a?b=c#d",
           "https://example.com:8443/path%20with%20space",
           "http://127.0.0.1:3001/x",
           "https://[::1]/",
       }) {
    EXPECT_TRUE(is_openable_web_link(url)) << url;
  }
}

TEST(WebLink, EverythingElseStaysClosed) {
  using namespace std::string_literals;
  for (const std::string& url : {
           ""s,
           "file:///etc/passwd"s,
           "javascript:alert(1)"s,
           "data:text/html,<b>x</b>"s,
           "blob:app://localhost/1234"s,
           "app://localhost/index.html"s,
           "veltora://task/1"s,
           "mailto:someone@example.com"s,
           "chrome://settings"s,
           "about:blank"s,
           "/relative/path"s,
           "example.com"s,
           "https://"s,
           "http:///no-host"s,
           "https://user:secret@example.com/"s,
           "https://user@example.com/"s,
           "https://exa\0mple.com/"s,
       }) {
    EXPECT_FALSE(is_openable_web_link(url)) << url;
  }
}

}  // namespace
