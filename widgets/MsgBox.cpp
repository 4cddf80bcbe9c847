#include "widgets/MsgBox.h"

#include <QApplication>
#include <QMessageBox>

namespace {

TMessageDlgHook& Hook() {
    static TMessageDlgHook H;
    return H;
}

} // namespace

TMessageDlgHook SetMessageDlgHook(TMessageDlgHook AHook) {
    TMessageDlgHook Prev = std::move(Hook());
    Hook() = std::move(AHook);
    return Prev;
}

int MessageDlg(const QString& AText, TMsgDlgType AType, int AButtons) {
    if (Hook()) {
        return Hook()(AText, AType, AButtons);
    }
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    switch (AType) {
    case TMsgDlgType::Warning:
        Icon = QMessageBox::Warning;
        break;
    case TMsgDlgType::Error:
        Icon = QMessageBox::Critical;
        break;
    case TMsgDlgType::Information:
        Icon = QMessageBox::Information;
        break;
    case TMsgDlgType::Confirmation:
        Icon = QMessageBox::Question;
        break;
    }
    // A question is captioned "Confirm", as the log window's find prompt expects.
    const QString Caption = AType == TMsgDlgType::Confirmation ? QStringLiteral("Confirm")
                                                               : QApplication::applicationName();
    QMessageBox Box(Icon, Caption, AText, QMessageBox::NoButton, QApplication::activeWindow());
    struct TMap {
        int Ours;
        QMessageBox::StandardButton Qt;
    };
    static const TMap Map[] = {{mbYes, QMessageBox::Yes},
                               {mbNo, QMessageBox::No},
                               {mbOK, QMessageBox::Ok},
                               {mbCancel, QMessageBox::Cancel}};
    int First = 0;
    for (const TMap& M : Map) {
        if (AButtons & M.Ours) {
            Box.addButton(M.Qt);
            if (First == 0) {
                First = M.Ours;
            }
        }
    }
    if (First == 0) {
        Box.addButton(QMessageBox::Ok);
        First = mbOK;
    }
    const int Pressed = Box.exec();
    for (const TMap& M : Map) {
        if (Pressed == M.Qt) {
            return M.Ours;
        }
    }
    return (AButtons & mbCancel) ? mbCancel : First;
}
