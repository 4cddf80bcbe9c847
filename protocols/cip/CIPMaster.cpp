#include "protocols/cip/CIPMaster.h"

#include "protocols/common/MasterServices.h"
#include "protocols/calllog/MasterCallLog.h"

using MasterCallLog::Record;

namespace {

// An encapsulation header (EtherNet/IP, CIP Vol. 2 clause 2-3) with a zero session handle and
// sender context, followed by AData.
void SendEncapsulation(uint16_t ACommand, const QByteArray& AData) {
    QByteArray F(24, '\0');
    F[0] = static_cast<char>(ACommand & 0xFF);
    F[1] = static_cast<char>(ACommand >> 8);
    F[2] = static_cast<char>(AData.size() & 0xFF);
    F[3] = static_cast<char>(AData.size() >> 8);
    F += AData;
    if (MainForm != nullptr) {
        MainForm->SendFrame(TProtoFrame::FromBytes(F.constData(), static_cast<size_t>(F.size())));
    }
}

} // namespace

TCIPMaster::TCIPMaster(uint32_t ATimeout) {
    Record("TCIPMaster.Create", ATimeout);
}

TCIPMaster::~TCIPMaster() {
    Record("TCIPMaster.Destroy");
}

void TCIPMaster::RegisterSession() {
    Record("TCIPMaster.RegisterSession");
    // Protocol version 1, options 0.
    SendEncapsulation(0x0065, QByteArray("\x01\x00\x00\x00", 4));
}

void TCIPMaster::UnregisterSession() {
    Record("TCIPMaster.UnregisterSession");
    m_bIOPending = false;
    SendEncapsulation(0x0066, QByteArray());
}

void TCIPMaster::ReadData(int AClass, int AAttr, int AInst, bool APoll) {
    Record("TCIPMaster.ReadData", AClass, AAttr, AInst, APoll);
    m_bReadPending = true;
}

void TCIPMaster::WriteData(int AClass, int AAttr, int AInst, int ASize, uint32_t AValue) {
    Record("TCIPMaster.WriteData", AClass, AAttr, AInst, ASize, AValue);
    m_bWritePending = true;
}

void TCIPMaster::PollForEvents() {
    Record("TCIPMaster.PollForEvents");
}

void TCIPMaster::ProcessBytes(const QByteArray& ABytes, bool ATcp) {
    MasterCallLog::RecordBytes("TCIPMaster.ProcessBytes", ABytes, ATcp);
}

void TCIPMaster::StartIO(int ARpiMs, bool ATOHeader, bool AOTHeader, int ARxInst, int ATxInst,
                         int ARxSize, int ATxSize, int AConfigInst) {
    Record("TCIPMaster.StartIO", ARpiMs, ATOHeader, AOTHeader, ARxInst, ATxInst, ARxSize, ATxSize,
           AConfigInst);
    m_bIOPending = true;
}

void TCIPMaster::StopIO(int ARxInst, int ATxInst) {
    Record("TCIPMaster.StopIO", ARxInst, ATxInst);
    m_bIOPending = false;
}

void TCIPMaster::IODataUpdate() {
    Record("TCIPMaster.IODataUpdate");
}
