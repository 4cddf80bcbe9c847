#include "protocols/dnp3/DNPMaster.h"

#include "protocols/calllog/MasterCallLog.h"

using MasterCallLog::Record;

TDNPMaster::TDNPMaster(uint16_t AMasterAddr, uint16_t ASlaveAddr) {
    Record("TDNPMaster.Create", int{AMasterAddr}, int{ASlaveAddr});
}

TDNPMaster::~TDNPMaster() {
    Record("TDNPMaster.Destroy");
}

void TDNPMaster::ReadData(int AObjIdx, int APointIdx) {
    Record("TDNPMaster.ReadData", AObjIdx, APointIdx);
    m_bReadPending = true;
}

void TDNPMaster::WriteData(int AObjIdx, int APointIdx, int ACmdType, int AValue) {
    Record("TDNPMaster.WriteData", AObjIdx, APointIdx, ACmdType, AValue);
    m_bWritePending = true;
}

void TDNPMaster::GeneralInterrogation() {
    Record("TDNPMaster.GeneralInterrogation");
    m_bReadPending = true;
}

void TDNPMaster::PollForEvents() {
    Record("TDNPMaster.PollForEvents");
    m_bPollPending = true;
}

void TDNPMaster::TimeSync(TDateTime ADT) {
    Record("TDNPMaster.TimeSync", ADT);
}

void TDNPMaster::ChangeSlaveId(int AId) {
    Record("TDNPMaster.ChangeSlaveId", AId);
}

void TDNPMaster::ChangeMasterId(int AId) {
    Record("TDNPMaster.ChangeMasterId", AId);
}

void TDNPMaster::ProcessBytes(const QByteArray& ABytes) {
    MasterCallLog::RecordBytes("TDNPMaster.ProcessBytes", ABytes);
}
