// A small hex view/editor of a byte buffer, for the EtherNet/IP I/O data.
#pragma once

#include <QWidget>

#include <cstdint>
#include <vector>

class THexView : public QWidget {
    Q_OBJECT

public:
    explicit THexView(QWidget* AParent = nullptr);

    int DataSize() const { return static_cast<int>(m_aData.size()); }
    // Resizes the buffer; new bytes are 0.
    void SetDataSize(int ASize);
    // Byte at AIndex, 0 outside the buffer.
    uint8_t Byte(int AIndex) const;
    // Writes a byte; ignored outside the buffer. Does not raise Changed.
    void SetByte(int AIndex, uint8_t AValue);
    void Refresh() { update(); }

signals:
    // The user edited a byte.
    void Changed();

private:
    std::vector<uint8_t> m_aData;
};
