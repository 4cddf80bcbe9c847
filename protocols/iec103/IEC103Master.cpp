#include "protocols/iec103/IEC103Master.h"

#include "protocols/calllog/MasterCallLog.h"

using MasterCallLog::Record;

TIEC103Master::TIEC103Master(uint8_t AAddress) {
    Record("TIEC103Master.Create", int{AAddress});
}

TIEC103Master::~TIEC103Master() {
    Record("TIEC103Master.Destroy");
}

void TIEC103Master::ChangeSlaveId(int AAddress) {
    Record("TIEC103Master.ChangeSlaveId", AAddress);
}

void TIEC103Master::GeneralInterrogation() {
    Record("TIEC103Master.GeneralInterrogation");
    m_bGIPending = true;
}

void TIEC103Master::ReadData(int AFun, int AInf) {
    Record("TIEC103Master.ReadData", AFun, AInf);
    m_bReadPending = true;
}

void TIEC103Master::WriteData(int AFun, int AInf, int AValue) {
    Record("TIEC103Master.WriteData", AFun, AInf, AValue);
    m_bWritePending = true;
}

void TIEC103Master::TimeSync(TDateTime ADT, bool ASummerTime) {
    Record("TIEC103Master.TimeSync", ADT, ASummerTime);
}

void TIEC103Master::PollForEvents() {
    Record("TIEC103Master.PollForEvents");
}

void TIEC103Master::ProcessBytes(const QByteArray& ABytes) {
    MasterCallLog::RecordBytes("TIEC103Master.ProcessBytes", ABytes);
}
