// A small hex view/editor of a byte buffer, for the EtherNet/IP I/O data: rows of 8 bytes with
// hexadecimal offsets, a vertical scroll bar, and overwrite-only editing
// (an edit never changes the size).
#pragma once

#include <QAbstractScrollArea>

#include <cstdint>
#include <vector>

class THexView : public QAbstractScrollArea {
    Q_OBJECT

public:
    static constexpr int BytesPerRow = 8;
    // The largest buffer the view holds.
    static constexpr int MaxDataSize = 65536;

    explicit THexView(QWidget* AParent = nullptr);

    int DataSize() const { return static_cast<int>(m_aData.size()); }
    // Resizes the buffer to 0..MaxDataSize bytes; new bytes are 0, bytes that remain keep their
    // value.
    void SetDataSize(int ASize);
    // Byte at AIndex, 0 outside the buffer.
    uint8_t Byte(int AIndex) const;
    // Writes a byte; ignored outside the buffer. Does not raise Changed.
    void SetByte(int AIndex, uint8_t AValue);
    // Repaints the view after its bytes were changed by code.
    void Refresh();

    // A read-only view takes no edits from the user; the cursor still moves.
    bool ReadOnly() const { return m_bReadOnly; }
    void SetReadOnly(bool AReadOnly) { m_bReadOnly = AReadOnly; }

    // The byte under the cursor, and whether the next digit typed goes to its low half.
    int CursorPos() const { return m_iCursor; }
    bool CursorInLowNibble() const { return m_bLowNibble; }
    void SetCursorPos(int AIndex, bool ALowNibble = false);
    // Where byte AIndex's two digits are drawn, in viewport coordinates.
    QRect ByteRect(int AIndex) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The user edited a byte.
    void Changed();

protected:
    void paintEvent(QPaintEvent* AEvent) override;
    void keyPressEvent(QKeyEvent* AEvent) override;
    void mousePressEvent(QMouseEvent* AEvent) override;
    void resizeEvent(QResizeEvent* AEvent) override;
    void focusInEvent(QFocusEvent* AEvent) override;
    void focusOutEvent(QFocusEvent* AEvent) override;

private:
    int RowCount() const { return (DataSize() + BytesPerRow - 1) / BytesPerRow; }
    int RowHeight() const;
    int CharWidth() const;
    int VisibleRows() const;
    // Left edge, in characters, of a byte's column (after the offset and a gap).
    static int HexColumn(int AByteInRow) { return 6 + 3 * AByteInRow; }
    void UpdateScrollBar();
    void EnsureCursorVisible();
    // Moves the cursor by nibbles (2 per byte), kept inside the buffer.
    void MoveNibbles(int ADelta);
    void TypeDigit(int ADigit);

    std::vector<uint8_t> m_aData;
    bool m_bReadOnly = false;
    int m_iCursor = 0;
    bool m_bLowNibble = false;
};
