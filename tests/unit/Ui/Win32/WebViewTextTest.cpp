// The web view's text rules on their own: origins of addresses, named values and their cut, which
// elements keep Backspace and the arrows, and the status of a visit error.
#include "Platform/Ui/Win32/UiWebViewText.h"

#include <gtest/gtest.h>

namespace Vexel::Ui::WebText
{
namespace
{

TEST(WebViewTextTest, OriginsAreSchemeHostAndPortAsPagesSpellThem)
{
    EXPECT_EQ(OriginOf(u"http://127.0.0.1:8080/a/b?c#d"), String(u"http://127.0.0.1:8080"));
    EXPECT_EQ(OriginOf(u"HTTP://Example.COM/"), String(u"http://example.com"));
    EXPECT_EQ(OriginOf(u"http://example.com:80/x"), String(u"http://example.com"));
    EXPECT_EQ(OriginOf(u"https://example.com:443"), String(u"https://example.com"));
    EXPECT_EQ(OriginOf(u"https://example.com:80/"), String(u"https://example.com:80"));
    EXPECT_EQ(OriginOf(u"http://example.com:0080/"), String(u"http://example.com"));
    EXPECT_EQ(OriginOf(u"http://user:secret@example.com:81/"), String(u"http://example.com:81"));
    EXPECT_EQ(OriginOf(u"http://[::1]:8000/"), String(u"http://[::1]:8000"));
    EXPECT_EQ(OriginOf(u"http://example.com?q"), String(u"http://example.com"));
    EXPECT_EQ(OriginOf(u"file:///C:/games/page.html"), String(u"file://"));
    EXPECT_EQ(OriginOf(u"FILE://server/share"), String(u"file://"));
}

TEST(WebViewTextTest, TextsThatAreNoAddressHaveNoOrigin)
{
    for (const char16_t* text :
         {u"", u"not a url", u"example.com/page", u"http:/example.com", u"http://", u"http://:80/",
          u"http://exa mple.com/", u"http://example.com:99999/", u"http://example.com:8o/", u"http://[::1/",
          u"1http://example.com/", u"mailto:someone@example.com", u"about:blank", u"data:text/html,x"})
        EXPECT_EQ(OriginOf(text), String()) << ::testing::PrintToString(std::u16string(text));
    // Inline pages still load, though they get no origin of their own.
    EXPECT_TRUE(IsInlineAddress(u"about:blank"));
    EXPECT_TRUE(IsInlineAddress(u"DATA:text/html,<p>x</p>"));
    EXPECT_FALSE(IsInlineAddress(u"abou"));
    EXPECT_FALSE(IsInlineAddress(u"javascript:alert(1)"));
}

TEST(WebViewTextTest, NamedValuesNeedBothAttributesAndAreCut)
{
    std::vector<NamedValue> values;
    AddNamedValue(values, String(u"loader"), String(u"http://cdn/loader.lod"));
    AddNamedValue(values, String(u"novalue"), std::nullopt);
    AddNamedValue(values, std::nullopt, String(u"noname"));
    AddNamedValue(values, String(u""), String(u""));
    AddNamedValue(values, String(9000, u'n'), String(_MAX_NAMED_VALUE, u'v'));
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].name, String(u"loader"));
    EXPECT_EQ(values[0].value, String(u"http://cdn/loader.lod"));
    EXPECT_TRUE(values[1].name.empty() && values[1].value.empty()); // empty texts are still texts
    EXPECT_EQ(values[2].name.size(), _MAX_NAMED_VALUE);
    EXPECT_EQ(values[2].value.size(), _MAX_NAMED_VALUE);
    EXPECT_EQ(Cut(u"abc", 2), String(u"ab"));
    EXPECT_EQ(Cut(u"abc", 5), String(u"abc"));
}

TEST(WebViewTextTest, OnlyFieldsThatTakeTextKeepBackspaceAndTheArrows)
{
    EXPECT_TRUE(IsEditableElement(u"INPUT", u"", false)); // a text field by default
    EXPECT_TRUE(IsEditableElement(u"input", u"Password", false));
    EXPECT_TRUE(IsEditableElement(u"TEXTAREA", u"", false));
    EXPECT_TRUE(IsEditableElement(u"SELECT", u"", false));
    EXPECT_TRUE(IsEditableElement(u"DIV", u"", true));
    EXPECT_FALSE(IsEditableElement(u"INPUT", u"checkbox", false));
    EXPECT_FALSE(IsEditableElement(u"INPUT", u"SUBMIT", false));
    EXPECT_FALSE(IsEditableElement(u"BODY", u"", false));
    EXPECT_FALSE(IsEditableElement(u"A", u"text", false));
}

TEST(WebViewTextTest, VisitErrorsCarryOnlyHttpStatuses)
{
    EXPECT_EQ(VisitErrorStatus(404), 404);
    EXPECT_EQ(VisitErrorStatus(400), 400);
    EXPECT_EQ(VisitErrorStatus(503), 503);
    EXPECT_EQ(VisitErrorStatus(399), 0);
    EXPECT_EQ(VisitErrorStatus(600), 0);
    EXPECT_EQ(VisitErrorStatus(static_cast<long>(0x800C0008)), 0); // a download failure
}

} // namespace
} // namespace Vexel::Ui::WebText
