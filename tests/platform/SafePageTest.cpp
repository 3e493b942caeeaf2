// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/html/MarkupBalancer.h"
#include "platform/html/SafePage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gumbo.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace korvelin::platform {
namespace {

// The length is reserved up front, since the hostile pages below repeat a tag 100 000 times and
// more than one step of regrowing would copy it all again. Zero times gives an empty string.
std::string repeated(const std::string& text, std::size_t times)
{
    std::string result;
    result.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        result += text;
    return result;
}

// The rebuilt page as an independent parse of it sees it.
struct Shape {
    std::size_t depth = 0;       // elements nested inside the body
    std::size_t tableDepth = 0;  // tables nested in tables
    std::size_t tables = 0;
    // Header cells count like data cells, because both are held against the one limit
    // `tableCells`.
    std::size_t cells = 0;
    std::string text;  // all text, in order
    std::vector<std::string> strayAttributes;  // "tag attribute" beyond what the rebuilt page may carry
    std::set<std::string> tags;
};

// Parses the page with Gumbo and walks the tree once, parents before children, adding up depths,
// counts, text and attributes. The tests judge the rebuilt page by this second parse, so markup
// that merely looks right as a string but reads otherwise to a parser still fails.
Shape shapeOf(const std::string& html)
{
    // Tag and attribute are looked up as a pair, so an attribute is accepted on particular
    // elements: `width` passes on `table`, `td` and `th` but is stray on `p`. Values are not
    // judged here; an `a href` passes whatever it holds, and the tests compare or search the
    // values themselves.
    static const std::set<std::string> allowed = {
        "body bgcolor", "body text", "p align", "div align", "h1 align", "h2 align", "h3 align", "h4 align",
        "h5 align", "h6 align", "ul type", "ol type", "ol start", "font color", "font size", "font face", "a href",
        "table border", "table cellpadding", "table cellspacing", "table width", "table align", "table bgcolor",
        "caption align", "tr align", "tr valign", "tr bgcolor", "td align", "td valign", "td width", "td bgcolor",
        "td colspan", "td rowspan", "td nowrap", "th align", "th valign", "th width", "th bgcolor", "th colspan",
        "th rowspan", "th nowrap"};
    Shape shape;
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    struct Visit {
        const GumboNode* node;
        std::size_t depth;
        std::size_t tables;
    };
    // An explicit stack takes the place of recursion, so a deeply nested page uses heap and not
    // the call stack. The walk starts at the root element with depth 0, and the document's own
    // elements add nothing, so the outermost element in the body has depth 1. A table with one row
    // and cell gives 1, 2 and 3 for `table`, `tr` and `td`, the implied `tbody` adding none.
    std::vector<Visit> pending{{output->root, 0, 0}};
    while (!pending.empty()) {
        const Visit visit = pending.back();
        pending.pop_back();
        const GumboNode* node = visit.node;
        // Whitespace between elements is a node type of its own in Gumbo. It is gathered too, or
        // words separated by nothing else would run together in `text`.
        if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE) {
            shape.text += node->v.text.text;
            continue;
        }
        if (node->type != GUMBO_NODE_ELEMENT)
            continue;
        const std::string tag = gumbo_normalized_tagname(node->v.element.tag);
        shape.tags.insert(tag);
        // The document's own elements, the implied table body and line breaks hold nothing nested.
        const bool structural = tag == "html" || tag == "head" || tag == "body" || tag == "tbody" || tag == "br"
                                || tag == "hr";
        const std::size_t depth = visit.depth + (structural ? 0 : 1);
        // Counts the tables on the way down, this one included: a single table gives 1 and a table
        // in its cell 2. Two tables side by side both give 1, since each visit carries its own
        // count.
        const std::size_t tables = visit.tables + (tag == "table" ? 1 : 0);
        shape.depth = std::max(shape.depth, depth);
        shape.tableDepth = std::max(shape.tableDepth, tables);
        shape.tables += tag == "table" ? 1 : 0;
        shape.cells += tag == "td" || tag == "th" ? 1 : 0;
        const GumboVector& attributes = node->v.element.attributes;
        for (unsigned i = 0; i < attributes.length; ++i) {
            const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[i]);
            const std::string pair = tag + " " + attribute->name;
            if (!allowed.contains(pair))
                shape.strayAttributes.push_back(pair);
        }
        // Children in reverse, so that text comes out in document order.
        const GumboVector& children = node->v.element.children;
        // The test comes before the decrement, so the unsigned index stops at 0 without wrapping
        // and an element with no children pushes nothing.
        for (unsigned i = children.length; i-- > 0;)
            pending.push_back({static_cast<const GumboNode*>(children.data[i]), depth, tables});
    }
    // The nodes and their strings belong to the output. What the shape keeps was copied into its
    // own strings, so the tree can go now but no earlier.
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return shape;
}

// Gives what lies between the body's tags, leaving out the head and the body's own attributes, so
// the cases can spell out the expected markup without them.
std::string bodyOf(const SafePage& page)
{
    const std::string& html = page.html;
    // The first `>` after the tag's name is taken as its end, which holds as long as a `>` in a
    // body attribute is written escaped.
    const std::size_t open = html.find('>', html.find("<body")) + 1;
    return html.substr(open, html.rfind("</body>") - open);
}

// The expected bodies are exact, so they also fix how markup is written: attribute values gain
// double quotes, left-out end tags are supplied, an unknown tag goes but its text stays, and a
// form becomes a `div`. A change in the writing alone will fail here.
TEST(SafePage, AnOrdinaryPageKeepsItsLook)
{
    const struct {
        const char* title;
        std::string page;
        std::string body;
    } cases[] = {
        {"headings, paragraphs, emphasis and line breaks",
         "<html><head><title>Протокол</title><meta charset=utf-8></head><body>"
         "<h1 align=center>Протокол № 1</h1><p>Файл <b>report.txt</b> <i>проверен</i><br>подпись <u>верна</u></p>"
         "</body></html>",
         "<h1 align=\"center\">Протокол № 1</h1><p>Файл <b>report.txt</b> <i>проверен</i><br>подпись "
         "<u>верна</u></p>"},
        {"a table with its borders, spans and alignment",
         "<table border=1 cellpadding=2 width=100%><tr><th colspan=2>Итог<tr><td align=right>1<td>ok</table>",
         "<table border=\"1\" cellpadding=\"2\" width=\"100%\"><tr><th colspan=\"2\">Итог</th></tr><tr>"
         "<td align=\"right\">1</td><td>ok</td></tr></table>"},
        {"lists, fonts and a link shown as a link",
         "<ul><li>one<li>two</ul><ol start=3><li>three</ol><font color=red size=+1 face=Arial>red</font> "
         "<a href=\"http://example.invalid/x\">link</a>",
         "<ul><li>one</li><li>two</li></ul><ol start=\"3\"><li>three</li></ol><font color=\"red\" size=\"+1\" "
         "face=\"Arial\">red</font> <a href=\"http://example.invalid/x\">link</a>"},
        {"text that looks like markup stays text",
         "<p>1 &lt; 2 &amp;&amp; 3 &gt; 2 <notatag x=1>kept</notatag> 2 <3 b</p>",
         "<p>1 &lt; 2 &amp;&amp; 3 &gt; 2 kept 2 &lt;3 b</p>"},
        {"comments, scripts, styles, forms and frames leave their text or nothing",
         "<!-- hidden --><script>document.write('no')</script><style>p{color:red}</style><form><label>Имя"
         "</label> <textarea>as <b>text</b></textarea><select><option>no</select></form><iframe>no</iframe>",
         "<div>Имя as &lt;b&gt;text&lt;/b&gt;</div>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const SafePage page = rebuildPage(c.page);
        EXPECT_EQ(bodyOf(page), c.body);
        EXPECT_FALSE(page.shortened);
    }
}

// What a received page writes into an attribute stays inside its quotes, and a span is cut to the
// limit rather than dropped or kept.
TEST(SafePage, AttributeValuesStayInsideTheirQuotesAndSpansAreClamped)
{
    // The expected spans are built from a default `PageLimits`, so they follow a changed limit as
    // long as `rebuildPage` called without limits uses the same defaults.
    const PageLimits limits;
    const struct {
        const char* title;
        std::string page;
        std::string body;
    } cases[] = {
        {"a quote that would open a new attribute", "<a href='x\"onmouseover=\"y'>l</a>",
         "<a href=\"x&quot;onmouseover=&quot;y\">l</a>"},
        {"markup characters in a value", "<a href='a&b<c>d'>l</a>", "<a href=\"a&amp;b&lt;c&gt;d\">l</a>"},
        {"spans beyond the limit", "<table><tr><td colspan=5000 rowspan=99999>w</table>",
         "<table><tr><td colspan=\"" + std::to_string(limits.span) + "\" rowspan=\"" + std::to_string(limits.span)
             + "\">w</td></tr></table>"},
        {"a span of nothing", "<table><tr><td colspan=0>w</table>", "<table><tr><td colspan=\"1\">w</td></tr></table>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const SafePage page = rebuildPage(c.page);
        EXPECT_EQ(bodyOf(page), c.body);
        // A quote that got out of its value would show up in the second parse as an attribute of
        // its own, here `a onmouseover`, which is not in the allowed list.
        EXPECT_THAT(shapeOf(page.html).strayAttributes, testing::IsEmpty());
    }
}

TEST(SafePage, KeepsNothingThatRefersOutsideThePage)
{
    // The image page must stay first: the check after the loop takes `pages[0]` for its
    // alternative text.
    const std::string pages[] = {
        "<img src=\"/etc/passwd\" alt=\"[picture]\"><img src=relative.png><img src=file:///dev/zero>",
        "<image src=/tmp/x.png><input type=image src=/tmp/x.png><picture><source srcset=/tmp/x.png></picture>",
        "<link rel=stylesheet href=/tmp/s.css><style>@import url(/tmp/s.css); body{background:url(/tmp/b.png)}</style>",
        "<p style=\"background-image:url(/tmp/b.png)\" class=c id=i>styled</p>",
        "<body background=/tmp/b.png bgcolor=#fff><table background=/tmp/b.png><tr><td background=/tmp/b.png>c",
        "<iframe src=/etc/passwd></iframe><frameset><frame src=/etc/passwd></frameset><object data=/tmp/o>o</object>",
        "<embed src=/tmp/e><video poster=/tmp/p.png src=/tmp/v></video><audio src=/tmp/a></audio>",
        "<svg><image href=/tmp/x.png /><use xlink:href=/tmp/u.svg#a /></svg><math><mi>x</mi></math>",
        "<base href=file:///etc/><meta http-equiv=refresh content=\"0;url=file:///etc/passwd\"><a href=x>a</a>",
        "<table><tr><td width=\"expression(alert(1))\" bgcolor=\"url(/tmp/b.png)\">w</td></tr></table>",
        "<font face=\"url(/tmp/f.ttf)\" color=\"#12345678\">f</font><ol type=\"url(x)\"><li>i</ol>",
    };
    for (const std::string& page : pages) {
        SCOPED_TRACE(page);
        const SafePage rebuilt = rebuildPage(page);
        const Shape shape = shapeOf(rebuilt.html);
        EXPECT_THAT(shape.strayAttributes, testing::IsEmpty());
        for (const char* tag : {"img", "link", "style", "script", "iframe", "frame", "object", "embed", "svg", "video",
                                "audio", "source", "base", "meta", "input", "image", "math"})
            EXPECT_FALSE(shape.tags.contains(tag)) << tag;
        EXPECT_THAT(rebuilt.html, testing::Not(testing::HasSubstr("/tmp/")));
        EXPECT_THAT(rebuilt.html, testing::Not(testing::HasSubstr("/etc/")));
        EXPECT_THAT(rebuilt.html, testing::Not(testing::HasSubstr("/dev/")));
    }
    // An image leaves its alternative text.
    EXPECT_THAT(rebuildPage(pages[0]).html, testing::HasSubstr("[picture]"));
}

TEST(SafePage, AHostilePageIsBoundedAndKeepsItsText)
{
    const PageLimits limits;
    std::string attributes = "<p";
    // Every name is different, because an HTML parser drops a repeated attribute and the list
    // would not grow.
    for (int i = 0; i < 100000; ++i)
        attributes += " a" + std::to_string(i);
    attributes += ">many attributes</p>";
    std::string cells = "<table>";
    // Two cells a row make 12 000 cells. The ` | ` expected in the kept texts is written when a
    // table is flattened; kept as a table, the row would read `r0second`.
    for (int i = 0; i < 6000; ++i)
        cells += "<tr><td>r" + std::to_string(i) + "<td>second";
    std::string formatting;
    // The differing `id` values matter: HTML parsing keeps at most three identical formatting
    // elements to reopen, but elements with different attributes all stay on that list. Each later
    // `</b>` then has a block inside its `b` to sort out.
    for (int i = 0; i < 20000; ++i)
        formatting += "<b id=" + std::to_string(i) + "><div>";
    formatting += "x" + repeated("</b>y", 20000);

    const struct {
        const char* title;
        std::string page;
        std::vector<std::string> kept;  // texts the rebuilt page still holds
        bool shortened = false;
    } cases[] = {
        {"24 nested tables", repeated("<table><tr><td>", 24) + "innermost", {"innermost"}},
        // Text inside nested tables costs the pane twice as much for each table: the page ends early.
        {"5000 nested tables", repeated("<table border=1><tr><td>cell", 5000) + "innermost", {"cell"}, true},
        {"100 000 nested divisions", repeated("<div>", 100000) + "innermost", {"innermost"}},
        {"20 000 nested lists", repeated("<ul><li>item", 20000) + "innermost", {"item"}, true},
        {"100 000 nested bold", repeated("<b>", 100000) + "innermost", {"innermost"}},
        {"misnested formatting for the adoption agency", formatting, {"x", "y"}},
        {"mixed nesting", repeated("<table><tr><td><div><b><i><font color=red><p><ul><li><ol><li><dl><dd>", 2000) + "x",
         {"x"}},
        {"a table of 6000 rows, beyond the cells", cells, {"r0 | second", "r5999 | second"}},
        {"cells spanning 1 000 000 columns", repeated("<table><tr><td colspan=1000000 rowspan=99999>wide</table>", 50),
         {"wide"}},
        {"a tag with 100 000 attributes", attributes, {"many attributes"}},
        {"a word of 2 million letters", "<p>" + std::string(2000000, 'w'), {"wwww"}, true},
        {"a page beyond the input limit", "<p>" + repeated("word ", (limits.inputBytes / 5) + 10), {"word"}, true},
        {"a comment that never ends", "<p>before</p><!-- " + std::string(1000000, '-'), {"before"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const SafePage page = rebuildPage(c.page);
        const Shape shape = shapeOf(page.html);
        // The limits are checked on the tree as parsed again, so nesting that a parser would make
        // out of the written markup counts too.
        EXPECT_LE(shape.depth, limits.depth);
        EXPECT_LE(shape.tableDepth, limits.tableDepth);
        EXPECT_LE(shape.cells, limits.tableCells);
        // `size()` counts bytes, and a UTF-8 character takes up to four. A character outside a
        // table costs 1 of the layout limit, so four times that limit bounds the bytes.
        EXPECT_LE(shape.text.size(), 4 * limits.layout);
        EXPECT_THAT(shape.strayAttributes, testing::IsEmpty());
        // Checked both ways: flattening alone, as with 24 nested tables, must not set the flag.
        EXPECT_EQ(page.shortened, c.shortened);
        for (const std::string& text : c.kept)
            EXPECT_THAT(shape.text, testing::HasSubstr(text));
        // The text is gathered in document order, so ending with the note means that nothing of
        // the page follows it.
        if (c.shortened) {
            EXPECT_THAT(shape.text, testing::EndsWith(std::string(shortenedPageNote)));
        }
    }
}

TEST(SafePage, BeyondTheLimitsElementsAreFlattenedIntoTheirText)
{
    // Small enough to count by hand. Six `div` elements use up the depth, so the paragraphs inside
    // become lines. The first table takes 3 of the 4 cells, so the next one, with 3, is flattened
    // whole. Eight pairs of `p` and `b` are 16 elements; 12 are kept, which is six pairs, and the
    // last two leave their text.
    const PageLimits limits{.depth = 6, .tableDepth = 1, .tableCells = 4, .elements = 12};
    const struct {
        const char* title;
        std::string page;
        std::string body;
        // The first four cases share the limits above; the others set the layout cost alone and
        // keep the remaining defaults. In the last one the table would cost 8 + 8 + 2 × 64 = 144,
        // over 100, so it is flattened; its text still fits, and the page is not shortened.
        PageLimits limits;
        bool shortened = false;
    } cases[] = {
        {"blocks beyond the depth end their lines", "<div><div><div><div><div><div><p>a</p><p>b</p>c</div></div>"
         "</div></div></div></div>",
         "<div><div><div><div><div><div>a<br>b<br>c</div></div></div></div></div></div>", limits},
        {"a table in a table", "<table><tr><td>out<table><tr><td>in1<td>in2<tr><td>in3</table></table>",
         "<table><tr><td>out<br>in1 | in2<br>in3<br></td></tr></table>", limits},
        {"a table beyond the cells",
         "<table><tr><td>1<td>2<td>3</table><table><tr><td>4<td>5<tr><td>6</table>",
         "<table><tr><td>1</td><td>2</td><td>3</td></tr></table>4 | 5<br>6<br>", limits},
        {"elements beyond the count", repeated("<p><b>x</b></p>", 8),
         "<p><b>x</b></p><p><b>x</b></p><p><b>x</b></p><p><b>x</b></p><p><b>x</b></p><p><b>x</b></p>x<br>x<br>",
         limits},
        // The paragraph costs 8, each character 1.
        {"text beyond the layout cost", "<p>" + repeated("0123456789", 30) + "</p>",
         "<p>" + repeated("0123456789", 20) + "</p><p><i>" + std::string(shortenedPageNote) + "</i></p>",
         {.layout = 208}, true},
        // The table costs 8, its row 8 and its cell 64; the text in it 2 a character.
        {"text in a table costs twice", "<table><tr><td>" + repeated("0123456789", 30) + "</table>",
         "<table><tr><td>" + repeated("0123456789", 10) + "</td></tr></table><p><i>" + std::string(shortenedPageNote)
             + "</i></p>",
         {.layout = 280}, true},
        {"a table beyond the layout cost is flattened", "<table><tr><td>a<td>b</table>", "a | b<br>",
         {.layout = 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const SafePage page = rebuildPage(c.page, c.limits);
        // The note stands in a paragraph of its own after the cut element is closed, and is not
        // charged: with a limit of 208 the paragraph's 8 and its 200 characters already use
        // everything.
        EXPECT_EQ(bodyOf(page), c.body);
        EXPECT_EQ(page.shortened, c.shortened);
    }
}

// With a depth of 3, two of five `div` elements are dropped together with their end tags, while a
// table, row and cell just fit. An end tag closes what was opened inside it, and the `i` closed
// that way is not opened again for `y`. A tag cut off by the end of the input is dropped, and the
// paragraph open there stays open.
TEST(SafePage, TheBalancedMarkupNestsNoDeeperThanItsBound)
{
    const struct {
        std::string page;
        std::string balanced;
    } cases[] = {
        {repeated("<div>", 5) + "x" + repeated("</div>", 5), "<div><div><div>x</div></div></div>"},
        {"<ul><li>a<li>b<li>c</ul>", "<ul><li>a</li><li>b</li><li>c</li></ul>"},
        {"<table><tr><td>a<td>b<tr><td>c</table>", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>"},
        {"<p>one<p>two<div>three</div>", "<p>one</p><p>two</p><div>three</div>"},
        {"<b><i>x</b>y</i>", "<b><i>x</i></b>y"},
        {"<script>if (a < b) document.write('<div>')</script>z<title>t</title>", "z"},
        {"<a href='x\"y'>1 < 2</a>", "<a href=\"x&quot;y\">1 &lt; 2</a>"},
        {"<p>cut <b", "<p>cut "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(balanceMarkup(c.page, {.depth = 3}), c.balanced) << c.page;
}

}  // namespace
}  // namespace korvelin::platform
