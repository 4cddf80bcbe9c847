// The traffic log window: every frame sent or received, as timestamped hexadecimal lines.
#pragma once

#include "app/Common.h"

#include <QWidget>

class TParserForm : public QWidget, public TFrameLog {
    Q_OBJECT

public:
    explicit TParserForm(QWidget* AParent = nullptr);
    ~TParserForm() override;

    // Logs one frame as two lines (header with arrow and time, then the bytes in hex).
    // GUI thread only; never throws.
    void ParseMessage(TDateTime Time, const TProtoFrame& Frame, int Kind) override;
};
