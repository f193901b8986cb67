/*
 * Builds a fixed-size dialog of credit labels, two clickable links and a close button, laid out at
 * pixel positions on one panel. The constructor sets the window up, creates the controls and then
 * connects them, since the connections need the pointers that the creation step stores. A click
 * runs through Guarded to its member function, and the links build their URLs from the same
 * constants that their labels show.
 */
#include "ui/About.h"

#include <algorithm>

#include <QDesktopServices>
#include <QUrl>

#include "ui/AboutConfig.h"
#include "ui/ErrorBox.h"
#include "ui/Fonts.h"

namespace {

enum class Anchor { Left, Centre };

// A credit line at its place. A deployment's text may be longer than the line
// was laid out for: the label then grows, around its centre or to the right,
// as far as the panel allows.
QLabel* CreditLine(QLabel* label, const char* name, QRect box, Anchor anchor) {
    label->setObjectName(QString::fromLatin1(name));
    // Measured in the label's present font, so that font must be set before the call; the label
    // also needs its text and a parent that already has its final width.
    const int wanted = label->fontMetrics().horizontalAdvance(label->text()) + 2;
    const int room = label->parentWidget()->width() - 4;
    if (wanted > box.width()) {
        const int grown = std::min(wanted, room);
        // For the box {95, 51, 88, 13} center().x() is 138, so the middle is taken as 139; a text
        // that needs 120 pixels then starts at 139 - 60 = 79.
        int left = anchor == Anchor::Centre ? box.center().x() + 1 - grown / 2 : box.left();
        // grown is at most the parent's width less 4, so the upper bound never drops below 2, as
        // std::clamp requires. In a panel 290 wide, a text held to 286 starts at 2 for either
        // anchor.
        left = std::clamp(left, 2, label->parentWidget()->width() - 2 - grown);
        box = QRect(left, box.top(), grown, box.height());
    }
    label->setGeometry(box);
    label->setAlignment(anchor == Anchor::Centre ? Qt::AlignHCenter | Qt::AlignVCenter
                                                 : Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QString Utf8(const char* text) {
    return QString::fromUtf8(text);
}

} // namespace

TForm12::TForm12(IDialogs& dialogs, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      Dialogs(dialogs) {
    setObjectName(QStringLiteral("Form12"));
    setWindowTitle(QStringLiteral("About "));
    // Set before the credits are made: labels without a font of their own inherit it, and their
    // widths are measured with it.
    setFont(DefaultFont());
    // Closing the main window ends the program even while this one is open.
    setAttribute(Qt::WA_QuitOnClose, false);
    move(310, 108);
    setFixedSize(299, 277);
    CreateCredits();
    ConnectHandlers();
}

QUrl TForm12::MailUrl() {
    return QUrl(QStringLiteral("mailto:") + Utf8(about_config::kEmail));
}

// The address has no scheme; a desktop shell would take it for a web address.
QUrl TForm12::WebUrl() {
    return QUrl(QStringLiteral("http://") + Utf8(about_config::kWebAddress));
}

void TForm12::CreateCredits() {
    Panel1 = new TPanel(this, TPanel::Bevel::Raised, TPanel::Bevel::Lowered);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    // The panel gets its size before a label is placed on it, because CreditLine limits the label
    // by its parent's width.
    Panel1->setGeometry(5, 5, 290, 268);
    Panel1->setAccessibleName(QStringLiteral("Credits"));

    Label1 = new QLabel(QStringLiteral("Quimbrel"), Panel1);
    Label1->setFont(TitleFont());
    CreditLine(Label1, "Label1", {11, 7, 268, 16}, Anchor::Centre);
    CreditLine(Label2 = new QLabel(Utf8(about_config::kAuthor), Panel1), "Label2", {95, 51, 88, 13},
               Anchor::Centre);
    CreditLine(Label3 = new TLinkLabel(Utf8(about_config::kEmail), Panel1), "Label3",
               {96, 66, 87, 13}, Anchor::Centre);
    CreditLine(Label8 = new QLabel(Utf8(about_config::kAffiliation1), Panel1), "Label8",
               {50, 91, 198, 13}, Anchor::Centre);
    CreditLine(Label5 = new QLabel(Utf8(about_config::kAffiliation2), Panel1), "Label5",
               {30, 107, 236, 13}, Anchor::Centre);
    CreditLine(Label17 = new TLinkLabel(Utf8(about_config::kWebAddress), Panel1), "Label17",
               {39, 123, 220, 13}, Anchor::Centre);
    CreditLine(Label6 = new QLabel(Utf8(about_config::kAffiliation3), Panel1), "Label6",
               {77, 139, 142, 13}, Anchor::Centre);
    CreditLine(Label7 = new QLabel(Utf8(about_config::kAffiliation4), Panel1), "Label7",
               {97, 155, 103, 13}, Anchor::Centre);
    Label9 = new QLabel(Utf8(about_config::kThanksHeading), Panel1);
    QFont bold = Label9->font();
    bold.setBold(true);
    // Bold text is wider, so the font is changed before CreditLine measures the heading.
    Label9->setFont(bold);
    CreditLine(Label9, "Label9", {24, 179, 66, 13}, Anchor::Left);
    CreditLine(Label13 = new QLabel(Utf8(about_config::kThanksPerson), Panel1), "Label13",
               {40, 195, 167, 13}, Anchor::Left);
    CreditLine(Label14 = new QLabel(Utf8(about_config::kThanksFor), Panel1), "Label14",
               {56, 211, 142, 13}, Anchor::Left);
    Label3->setAccessibleName(QStringLiteral("E-mail ") + Label3->text());
    Label17->setAccessibleName(QStringLiteral("Web page ") + Label17->text());

    Button1 = new QPushButton(QStringLiteral("&Close"), Panel1);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(102, 232, 85, 25);
    Button1->setDefault(true);
}

void TForm12::ConnectHandlers() {
    const auto bind = [this](auto* sender, auto signal, void (TForm12::*handler)()) {
        // The lambda keeps copies of this and handler because bind has returned by the time a
        // click comes; with the window as context object, the connection ends when the window is
        // destroyed.
        connect(sender, signal, this,
                [this, handler] { Guarded(Dialogs, this, [&] { (this->*handler)(); }); });
    };
    bind(Button1, &QPushButton::clicked, &TForm12::Button1Click);
    bind(Label3, &TClickLabel::clicked, &TForm12::Label3Click);
    bind(Label17, &TClickLabel::clicked, &TForm12::Label17Click);
}

void TForm12::Button1Click() {
    close();
}

void TForm12::Label3Click() {
    QDesktopServices::openUrl(MailUrl());
}

void TForm12::Label17Click() {
    QDesktopServices::openUrl(WebUrl());
}
