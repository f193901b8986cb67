// The About window: credit lines, a mail link, a web link and a Close button.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "ui/Controls.h"
#include "ui/Dialogs.h"

class TForm12 : public QWidget {
public:
    explicit TForm12(IDialogs& dialogs, QWidget* parent = nullptr);

    // The addresses the links hand to the desktop.
    static QUrl MailUrl();
    static QUrl WebUrl();

    TPanel* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    TLinkLabel* Label3 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label5 = nullptr;
    TLinkLabel* Label17 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label13 = nullptr;
    QLabel* Label14 = nullptr;
    QPushButton* Button1 = nullptr;

    // Handlers.
    void Button1Click();
    void Label3Click();
    void Label17Click();

private:
    void CreateCredits();
    void ConnectHandlers();

    IDialogs& Dialogs;
};
