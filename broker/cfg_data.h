// The broker's configuration model.
//
// load_cfg (cfg_lex.h) fills the process-wide pointers below once; after
// that the model is only read. Lists own their records and records own
// their strings (all copies, from ralloc); EnvSet entries are "name=value"
// strings. A driver's env_set and a requestor's driver point into the other
// lists and are resolved by name, without regard to case, the first record
// of a name shadowing later ones.
//
// Every ..._Init returns a zero-filled record or null when memory runs out;
// every ..._Done frees what the record owns and returns 1, or 0 for null.
// Appends return 1, or 0 (list unchanged) for a null list, a null item or
// when memory runs out.
#ifndef BROKER_CFG_DATA_H
#define BROKER_CFG_DATA_H

#include "transport/pwdkey.h"

struct TcpSettings {
    int port;             // 0 when Port is missing: the system chooses
    int login_timeout;    // seconds for the connection message; 60 when missing, 0 none
    int max_connections;  // children at most; 1000 when missing, 0 no limit
};

struct CommSettings {
    int BufferSize;       // 16384 when missing or 0; not used otherwise
    char DataEncryption;  // first character, lower-cased; not used otherwise
    char *CheckPwd;       // command line of the password check
    PwdKey pwd_key;       // scrambles the connection packet's passwords
};

struct EnvSet {
    int capacity;
    int count;
    char *set_name;
    char **entries;  // "name=value", file order
};

struct DriverEntry {
    char *drv_name;
    char *Program;
    char *Environment;
    EnvSet *env_set;  // not owned
    char *Auth;       // lower-cased; 's' check with CheckPwd, 'd' no check
    char *CommandLine;
    char *Directory;  // empty: no change of directory
    char *Database;   // '*' first: from the connection packet
    char *UserID;     // '*' first: from the connection packet
    char *Password;   // '*' first: from the connection packet
    char *Server_CP;
    char *Client_CP;
};

struct RequestorEntry {
    char *req_name;
    char *part2, *part3, *part4;
    char *action_text;    // driver name ('a') or the text ('r': the rejection)
    DriverEntry *driver;  // not owned; resolved for 'a'
    char action;          // 'a' accept, 'r' reject, other letters mean nothing
};

template <class T>
struct RecordList {
    int capacity;
    int count;
    T **items;
};
using EnvSetList = RecordList<EnvSet>;
using DriverList = RecordList<DriverEntry>;
using ReqList = RecordList<RequestorEntry>;

extern TcpSettings *pTCP;
extern CommSettings *pComm;
extern EnvSetList *pLEnv;
extern DriverList *pLDrv;
extern ReqList *pLReq;

TcpSettings *iTCP_Init();
int iTCP_Done(TcpSettings *p);
// New communications record, its key the project's default.
CommSettings *iComm_Init();
int iComm_Done(CommSettings *p);

EnvSet *iEnv_Init(const char *name);
int iEnv_Add(EnvSet *set, const char *key, const char *value);
int iEnv_Last(const EnvSet *set);
// 1 and the i-th entry, or 0 and null.
int iEnv_Get(const EnvSet *set, int i, char **entry);
int iEnv_Done(EnvSet *set);
// "key=value" in a new block (owned by the caller, rfree), or null.
char *Rec_create(const char *key, const char *value);

DriverEntry *iDriver_Init(const char *name);
// Resolves env_set from Environment in pLEnv; 1 when found.
int iDriver_SetEnv(DriverEntry *driver);
int iDriver_Done(DriverEntry *driver);

RequestorEntry *iReq_Init(const char *name, const char *p2, const char *p3, const char *p4,
                          const char *text, char action);
// Resolves driver from action_text in pLDrv; 1 when found.
int iReq_SetDrv(RequestorEntry *req);
int iReq_Done(RequestorEntry *req);

EnvSetList *iLEnv_Init();
int iLEnv_Add(EnvSetList *list, EnvSet *set);  // takes ownership
int iLEnv_Last(const EnvSetList *list);
EnvSet *iLEnv_Get(const EnvSetList *list, int i);
const char *iLEnv_GetName(const EnvSetList *list, int i);
int iLEnv_Done(EnvSetList *list);

DriverList *iLDriver_Init();
int iLDriver_Add(DriverList *list, DriverEntry *driver);  // takes ownership
int iLDriver_Last(const DriverList *list);
DriverEntry *iLDriver_Get(const DriverList *list, int i);
const char *iLDriver_GetName(const DriverList *list, int i);
int iLDriver_Done(DriverList *list);

ReqList *iLReq_Init();
int iLReq_Add(ReqList *list, const char *name, const char *p2, const char *p3, const char *p4,
              const char *text, char action);
int iLReq_Last(const ReqList *list);
RequestorEntry *iLReq_Get(const ReqList *list, int i);
const char *iLReq_GetName(const ReqList *list, int i);
int iLReq_Done(ReqList *list);

#endif  // BROKER_CFG_DATA_H
