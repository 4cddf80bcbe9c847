#include "protocols/mbus/MBusMaster.h"

#include "protocols/common/MasterServices.h"
#include "protocols/calllog/MasterCallLog.h"

using MasterCallLog::Record;

TMBusMaster::TMBusMaster(uint8_t AAddress, uint32_t ASecAddress, uint32_t ATimeout)
    : m_bAddress(AAddress) {
    Record("TMBusMaster.Create", int{AAddress}, ASecAddress, ATimeout);
}

TMBusMaster::~TMBusMaster() {
    Record("TMBusMaster.Destroy");
}

void TMBusMaster::SlaveInit(bool ASetAddress) {
    Record("TMBusMaster.SlaveInit", ASetAddress);
    m_bInitPending = true;
    // Short frame SND_NKE (EN 13757-2 clause 5.7.2): start 10h, C 40h, A, checksum, stop 16h;
    // the broadcast address 254 when an address is to be set.
    const uint8_t A = ASetAddress ? 254 : m_bAddress;
    const uint8_t Bytes[5] = {0x10, 0x40, A, static_cast<uint8_t>(0x40 + A), 0x16};
    if (MainForm != nullptr) {
        MainForm->SendFrame(TProtoFrame::FromBytes(Bytes, sizeof(Bytes)));
    }
}

void TMBusMaster::ReadData(int AFunc, int AStorage, int ATariff, int AUnit, int AVIF, int AVIFE) {
    Record("TMBusMaster.ReadData", AFunc, AStorage, ATariff, AUnit, AVIF, AVIFE);
    m_bReadPending = true;
}

void TMBusMaster::WriteData() {
    Record("TMBusMaster.WriteData");
    m_bWritePending = true;
}

void TMBusMaster::PollForEvents(bool ATimer) {
    Record("TMBusMaster.PollForEvents", ATimer);
}

void TMBusMaster::ReadState() {
    Record("TMBusMaster.ReadState");
}

void TMBusMaster::Send_REQ_UD1(bool APoll) {
    Record("TMBusMaster.Send_REQ_UD1", APoll);
}

void TMBusMaster::ProcessBytes(const QByteArray& ABytes) {
    MasterCallLog::RecordBytes("TMBusMaster.ProcessBytes", ABytes);
}
