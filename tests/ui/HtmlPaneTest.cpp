#include "ui/html/HtmlPane.h"
#include "ui/html/WriteHtml.h"

#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTcpServer>
#include <QTextDocument>
#include <QUrl>

namespace korvelin::ui {
namespace {

class HtmlPaneTest : public testing::Test {
protected:
    void render()
    {
        pane.resize(400, 300);
        pane.show();
        pane.grab();
        QCoreApplication::processEvents();
    }

    HtmlPane pane;
};

TEST_F(HtmlPaneTest, EachPageReplacesTheLastAndAnEmptyTextLeavesAnEmptyPage)
{
    WriteHtml({}, &pane);
    render();
    EXPECT_EQ(pane.toPlainText(), "");

    WriteHtml("<p>first</p>", &pane);
    WriteHtml("<html><body><p>second</p></body></html>", &pane);
    render();
    EXPECT_EQ(pane.toPlainText(), "second");

    WriteHtml({}, &pane);
    EXPECT_EQ(pane.toPlainText(), "");
}

TEST_F(HtmlPaneTest, PageBytesAreReadAsWindows1251)
{
    WriteHtml("<p>\xCF\xF0\xEE\xF2\xEE\xEA\xEE\xEB \xB9 1</p>", &pane);
    EXPECT_EQ(pane.toPlainText(), "Протокол № 1");
}

TEST_F(HtmlPaneTest, APageShowsItsTextButRunsAndFetchesNothing)
{
    test::TemporaryDirectory directory;
    const QString imagePath = QString::fromStdString((directory / "local.png").string());
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(imagePath));
    const QString stylePath = QString::fromStdString((directory / "style.css").string());
    {
        QFile style(stylePath);
        ASSERT_TRUE(style.open(QIODevice::WriteOnly));
        style.write("p { color: red; }");
    }
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QUrl remote(QStringLiteral("http://127.0.0.1:%1/remote.png").arg(server.serverPort()));
    const QUrl local = QUrl::fromLocalFile(imagePath);
    const QUrl localStyle = QUrl::fromLocalFile(stylePath);

    const QString page = QStringLiteral("<html><head><link rel=\"stylesheet\" href=\"%1\"></head><body>"
                                        "<script>document.write('injected')</script>"
                                        "<p>visible text</p><img src=\"%2\"><img src=\"%3\">"
                                        "<a href=\"%2\">link</a></body></html>")
                             .arg(localStyle.toString(), remote.toString(), local.toString());
    WriteHtml(page.toStdString(), &pane);
    render();

    EXPECT_TRUE(pane.toPlainText().contains("visible text"));
    EXPECT_FALSE(pane.toPlainText().contains("injected"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(server.hasPendingConnections());
    EXPECT_FALSE(server.waitForNewConnection(0));
    QTextDocument* document = pane.document();
    EXPECT_TRUE(document->resource(QTextDocument::ImageResource, local).isNull());
    EXPECT_TRUE(document->resource(QTextDocument::StyleSheetResource, localStyle).isNull());
    EXPECT_TRUE(document->resource(QTextDocument::ImageResource, remote).isNull());
}

}  // namespace
}  // namespace korvelin::ui
