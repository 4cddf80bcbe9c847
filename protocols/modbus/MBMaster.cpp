#include "protocols/modbus/MBMaster.h"

#include "protocols/calllog/MasterCallLog.h"

using MasterCallLog::Record;

TMBMaster::TMBMaster(uint8_t ASlaveAddr, bool ANetwork, int ABaudRate) {
    Record("TMBMaster.Create", int{ASlaveAddr}, ANetwork, ABaudRate);
}

TMBMaster::~TMBMaster() {
    Record("TMBMaster.Destroy");
}

void TMBMaster::ReadData(int AType, int AIndex, int ACount) {
    Record("TMBMaster.ReadData", AType, AIndex, ACount);
    m_bReadPending = true;
}

void TMBMaster::WriteData(int AType, int AIndex, int AValue) {
    Record("TMBMaster.WriteData", AType, AIndex, AValue);
    m_bWritePending = true;
}

void TMBMaster::PollForEvents() {
    Record("TMBMaster.PollForEvents");
    m_bPollPending = true;
}

void TMBMaster::TimeSync(TDateTime ADT) {
    Record("TMBMaster.TimeSync", ADT);
}

void TMBMaster::ProcessBytes(const QByteArray& ABytes) {
    MasterCallLog::RecordBytes("TMBMaster.ProcessBytes", ABytes);
}
