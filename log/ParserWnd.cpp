#include "log/ParserWnd.h"

TParserForm::TParserForm(QWidget* AParent) : QWidget(AParent, Qt::Window) {
    setObjectName(QStringLiteral("ParserForm"));
    setWindowTitle(QStringLiteral("Parser window"));
    resize(680, 444);
}

TParserForm::~TParserForm() = default;

void TParserForm::ParseMessage(TDateTime, const TProtoFrame&, int) {}
