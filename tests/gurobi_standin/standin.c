/*
 * A stand-in for the Gurobi shared library, used only by the tests.
 *
 * It exports the entry points the client calls, with the library's own
 * signatures, and solves small binary models exactly by enumeration. It
 * records what it is asked (parameters, constraints, files) in a log that
 * tests read through the standin_* functions, and lets a test slow an
 * optimisation down, inject a failure into one entry point or disturb the
 * values it returns.
 *
 * Built with -DSTANDIN_OMIT_TERMINATE it lacks GRBterminate, which is how
 * the tests present a library that misses an entry point.
 */
#include <math.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// Gives the marked functions default visibility, so a client that looks them up by name at run
// time finds them even if the rest is built hidden. The helpers are static and stay internal.
#define EXPORT __attribute__((visibility("default")))

// Non-zero results of the GRB entry points; 0 means success. A failed allocation returns a bare
// 10001, with no message stored.
enum {
  kErrNullArgument = 10002,
  kErrInvalidArgument = 10003,
  kErrUnknownAttribute = 10004,
  kErrDataNotAvailable = 10005,
  kErrIndexOutOfRange = 10006,
  kErrUnknownParameter = 10007,
  kErrValueOutOfRange = 10008,
  kErrNoLicense = 10009,
  kErrFileRead = 10012,
  kErrFileWrite = 10013,
};

// The enumeration visits 2^n points and tests each against the constraints, so 26 variables
// already mean 67,108,864 points. kMaxParams sizes the fixed table inside each environment.
enum { kMaxParams = 64, kMaxEnumerated = 26 };

// Values are kept as text whichever setter stored them, and numeric readers parse them again with
// atof. The buffers hold 63 and 511 characters plus the terminator; longer text is cut.
typedef struct {
  char name[64];
  char value[512];
} Param;

// Holds no pointers, so a plain struct assignment makes a full, independent copy. GRBnewmodel
// relies on that; a pointer added here would end up shared between an environment and its models.
typedef struct _GRBenv {
  char error[1024];
  Param params[kMaxParams];
  int num_params;
} GRBenv;

// One row, linear or quadratic. It owns its five arrays, which FreeConstr releases. A linear row
// keeps qnz at 0 and the q pointers NULL, so the loops over quadratic terms pass over it.
typedef struct {
  int nnz;
  int *ind;
  double *val;
  int qnz;
  int *qrow;
  int *qcol;
  double *qval;
  char sense;
  double rhs;
} Constr;

// Owns its arrays and carries its own environment by value. It starts zeroed, so the NULL arrays
// can go straight to realloc or free before anything has been added.
typedef struct _GRBmodel {
  GRBenv env;
  int n;
  double *obj;
  double objcon;
  // Terms in use and terms allocated, shared by the parallel arrays qrow, qcol and qval, which
  // must grow together.
  int qnz, qcap;
  int *qrow, *qcol;
  double *qval;
  Constr *constrs;
  int num_constrs, cap_constrs;
  // Quadratic rows also sit in constrs and count in num_constrs, so the number of linear rows is
  // num_constrs - num_qconstrs.
  int num_qconstrs;
  // Set by GRBterminate while another thread may be waiting in Delay; volatile makes that loop
  // read it afresh on each pass.
  volatile int terminate;
  // 1 after creation, 2 when a feasible point was found, 3 when there is none, 9 when the time
  // limit ended the run and 11 after a terminate request.
  int status;
  // 0 or 1. It guards the reading of X and ObjVal and the writing of solution files.
  int solcount;
  double objval;
  double runtime;
  double *x;
  int tune_results;
  int tuned;
} GRBmodel;

/* ---- controls and log, for the tests ------------------------------------ */

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
// Raised and lowered with atomic operations, so models made and freed on several threads at once
// are still counted right.
static int g_live_models = 0;
// Counts environments from GRBloadenv only; the copy embedded in a model is not included.
static int g_live_envs = 0;
// The least time GRBoptimize and GRBtunemodel take, measured from their start, unless a limit or a
// terminate request cuts it short.
static int g_delay_ms = 0;
static int g_tune_results = 1;
// Added to each value of X after a solve, while ObjVal stays that of the exact point. With 1e-7, a
// variable at 1 is reported as 1.0000001.
static double g_x_offset = 0.0;
// One slot for one pending failure: arming a second entry point replaces the first.
static char g_fail_entry[64] = "";
static int g_fail_code = 0;
static char *g_log = NULL;
static size_t g_log_len = 0, g_log_cap = 0;

// Formats into a local buffer first, so the lock is held only while the shared log grows and takes
// the line.
static void Log(const char *format, ...) {
  char line[2048];
  va_list args;
  va_start(args, format);
  int len = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (len < 0) return;
  // vsnprintf returns the length the whole text would have had. Without this clamp, the memcpy
  // below would read past the end of line.
  if ((size_t)len >= sizeof line) len = sizeof line - 1;
  pthread_mutex_lock(&g_lock);
  // The 2 extra bytes are for the newline and the terminator. With 4090 bytes used, a 10-character
  // line needs 4102, so a 4096-byte buffer doubles to 8192.
  if (g_log_len + (size_t)len + 2 > g_log_cap) {
    size_t cap = g_log_cap ? g_log_cap * 2 : 4096;
    while (cap < g_log_len + (size_t)len + 2) cap *= 2;
    char *grown = realloc(g_log, cap);
    // A failed realloc leaves the old block valid, so only this line is lost and the earlier log
    // stays readable.
    if (!grown) {
      pthread_mutex_unlock(&g_lock);
      return;
    }
    g_log = grown;
    g_log_cap = cap;
  }
  memcpy(g_log + g_log_len, line, (size_t)len);
  g_log_len += (size_t)len;
  g_log[g_log_len++] = '\n';
  // The terminator is not counted in g_log_len, so the next line overwrites it and the log remains
  // one string.
  g_log[g_log_len] = '\0';
  pthread_mutex_unlock(&g_lock);
}

// The log is freed when the library is unloaded, so that a leak checker sees
// only what the client under test leaves behind.
__attribute__((destructor)) static void FreeLog(void) {
  free(g_log);
  g_log = NULL;
  g_log_len = g_log_cap = 0;
}

// Returns the live buffer, not a copy. A later Log call may move it, so read or copy the text
// before calling the library again.
EXPORT const char *standin_log(void) { return g_log ? g_log : ""; }
EXPORT void standin_clear_log(void) {
  pthread_mutex_lock(&g_lock);
  g_log_len = 0;
  // The buffer is kept for reuse; cutting the string at its start is what makes standin_log return
  // empty text.
  if (g_log) g_log[0] = '\0';
  pthread_mutex_unlock(&g_lock);
}
EXPORT int standin_live_models(void) { return g_live_models; }
EXPORT int standin_live_envs(void) { return g_live_envs; }
EXPORT void standin_set_delay_ms(int ms) { g_delay_ms = ms; }
EXPORT void standin_set_tune_results(int count) { g_tune_results = count; }
EXPORT void standin_set_x_offset(double offset) { g_x_offset = offset; }
/* The next call of `entry` fails with `code` (an empty entry clears it). */
EXPORT void standin_fail_next(const char *entry, int code) {
  snprintf(g_fail_entry, sizeof g_fail_entry, "%s", entry ? entry : "");
  g_fail_code = code;
}
// Restores the controls to their initial values and empties the log. The live counts are left
// alone, because they describe objects that still exist.
EXPORT void standin_reset(void) {
  g_delay_ms = 0;
  g_tune_results = 1;
  g_x_offset = 0.0;
  g_fail_entry[0] = '\0';
  g_fail_code = 0;
  standin_clear_log();
}

// Stores the message for GRBgeterrormsg and hands the code back, so a caller can report and leave
// in one return statement. Text beyond 1023 characters is cut.
static int Fail(GRBenv *env, int code, const char *format, ...) {
  if (env) {
    va_list args;
    va_start(args, format);
    vsnprintf(env->error, sizeof env->error, format, args);
    va_end(args);
  }
  return code;
}

// Returns the armed code if it is meant for this entry point, otherwise 0. Entry points call it
// after their first null checks, since the message needs an environment to live in.
static int Injected(GRBenv *env, const char *entry) {
  if (g_fail_code == 0 || strcmp(g_fail_entry, entry) != 0) return 0;
  int code = g_fail_code;
  // Disarms before returning, so a retry of the same entry point goes through. A call of a
  // different entry point leaves the failure armed.
  g_fail_code = 0;
  g_fail_entry[0] = '\0';
  return Fail(env, code, "Injected failure in %s", entry);
}

// Uses the monotonic clock, so a change of the system time cannot stretch or shorten a measured
// delay.
static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void SleepMs(int ms) {
  // tv_nsec has to stay below one second, hence the split: 1500 ms becomes 1 s and 500,000,000 ns.
  struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

/* ---- parameters ------------------------------------------------------------ */

static const char *kKnownParams[] = {"LogToConsole", "TimeLimit", "TuneTimeLimit", "Threads", "NodefileStart",
                                     "NodefileDir", "LogFile", "MIPFocus", "Heuristics", "OutputFlag",
                                     "MIPGap", "Seed", "Presolve", "FeasibilityTol", NULL};

// Ignores case, as SetParam and GetParam do, so "threads" and "Threads" are one parameter
// throughout.
static int KnownParam(const char *name) {
  for (int i = 0; kKnownParams[i]; ++i)
    if (strcasecmp(kKnownParams[i], name) == 0) return 1;
  return 0;
}

// Overwrites an existing entry in place, keeping the spelling it was first set with, or appends a
// new one. It does not check the name; callers do that with KnownParam.
static void SetParam(GRBenv *env, const char *name, const char *value) {
  for (int i = 0; i < env->num_params; ++i) {
    if (strcasecmp(env->params[i].name, name) == 0) {
      snprintf(env->params[i].value, sizeof env->params[i].value, "%s", value);
      return;
    }
  }
  // Not reached with the present 14 known names, as each takes one entry at most. If the known
  // list outgrew kMaxParams, further settings would be dropped here without an error.
  if (env->num_params == kMaxParams) return;
  Param *p = &env->params[env->num_params++];
  snprintf(p->name, sizeof p->name, "%s", name);
  snprintf(p->value, sizeof p->value, "%s", value);
}

// Returns a pointer into the environment's own table, so a later SetParam of the same name changes
// the text behind it. NULL means the parameter was never set.
static const char *GetParam(const GRBenv *env, const char *name) {
  for (int i = 0; i < env->num_params; ++i)
    if (strcasecmp(env->params[i].name, name) == 0) return env->params[i].value;
  return NULL;
}

EXPORT int GRBsetintparam(GRBenv *env, const char *name, int value) {
  if (!env || !name) return kErrNullArgument;
  int injected = Injected(env, "GRBsetintparam");
  if (injected) return injected;
  if (!KnownParam(name)) return Fail(env, kErrUnknownParameter, "Unknown parameter '%s'", name);
  if (strcasecmp(name, "Threads") == 0 && value < 0)
    return Fail(env, kErrValueOutOfRange, "Unable to set parameter Threads to value %d (minimum is 0)", value);
  char text[32];
  snprintf(text, sizeof text, "%d", value);
  // Stored as text like the other kinds, so GRBgetdblparam can read it back: 4 is kept as "4" and
  // returned as 4.0.
  SetParam(env, name, text);
  Log("setintparam %s %d", name, value);
  return 0;
}

EXPORT int GRBsetdblparam(GRBenv *env, const char *name, double value) {
  if (!env || !name) return kErrNullArgument;
  int injected = Injected(env, "GRBsetdblparam");
  if (injected) return injected;
  if (!KnownParam(name)) return Fail(env, kErrUnknownParameter, "Unknown parameter '%s'", name);
  char text[64];
  // 17 significant digits are enough for a double to survive the trip through text and atof
  // unchanged.
  snprintf(text, sizeof text, "%.17g", value);
  SetParam(env, name, text);
  Log("setdblparam %s %s", name, text);
  return 0;
}

EXPORT int GRBsetstrparam(GRBenv *env, const char *name, const char *value) {
  if (!env || !name || !value) return kErrNullArgument;
  int injected = Injected(env, "GRBsetstrparam");
  if (injected) return injected;
  if (!KnownParam(name)) return Fail(env, kErrUnknownParameter, "Unknown parameter '%s'", name);
  SetParam(env, name, value);
  Log("setstrparam %s %s", name, value);
  return 0;
}

/* Defaults of the real parameters a test may read back. */
static double DefaultDouble(const char *name) {
  if (strcasecmp(name, "FeasibilityTol") == 0) return 1e-6;
  if (strcasecmp(name, "TimeLimit") == 0 || strcasecmp(name, "TuneTimeLimit") == 0) return 1e100;
  if (strcasecmp(name, "MIPGap") == 0) return 1e-4;
  if (strcasecmp(name, "Heuristics") == 0) return 0.05;
  if (strcasecmp(name, "NodefileStart") == 0) return 1e100;
  // Known parameters without a default above, such as Seed, read back as 0.
  return 0.0;
}

EXPORT int GRBgetdblparam(GRBenv *env, const char *name, double *value) {
  if (!env || !name || !value) return kErrNullArgument;
  int injected = Injected(env, "GRBgetdblparam");
  if (injected) return injected;
  if (!KnownParam(name)) return Fail(env, kErrUnknownParameter, "Unknown parameter '%s'", name);
  const char *set = GetParam(env, name);
  *value = set ? atof(set) : DefaultDouble(name);
  Log("getdblparam %s %.17g", name, *value);
  return 0;
}

/* ---- environments ------------------------------------------------------------ */

EXPORT void GRBversion(int *major, int *minor, int *technical) {
  // Each output is optional; a null pointer just skips that part of the version.
  if (major) *major = 12;
  if (minor) *minor = 0;
  if (technical) *technical = 0;
}

// A refused licence still hands the environment back through envP, so the caller can fetch the
// message with GRBgeterrormsg and must then free it. It has already been counted as live by that
// point.
EXPORT int GRBloadenv(GRBenv **envP, const char *logfile) {
  (void)logfile;
  if (!envP) return kErrNullArgument;
  GRBenv *env = calloc(1, sizeof *env);
  *envP = env;
  if (!env) return 10001;
  __atomic_add_fetch(&g_live_envs, 1, __ATOMIC_SEQ_CST);
  // Read on each call, so a test can turn the refusal on or off between two environments. An empty
  // value counts as not set, and other text ends up in the message.
  const char *refuse = getenv("CORVANE_STANDIN_REFUSE_LICENSE");
  if (refuse && *refuse)
    return Fail(env, kErrNoLicense, "Stand-in licence refused: %s", refuse);
  Log("loadenv");
  return 0;
}

// Only for environments from GRBloadenv. The one GRBgetenv returns is part of its model's memory
// and goes with GRBfreemodel.
EXPORT void GRBfreeenv(GRBenv *env) {
  if (!env) return;
  __atomic_sub_fetch(&g_live_envs, 1, __ATOMIC_SEQ_CST);
  Log("freeenv");
  free(env);
}

// Returns the environment's own buffer. A successful call does not clear it, so the text is
// meaningful only right after a failure.
EXPORT const char *GRBgeterrormsg(GRBenv *env) { return env ? env->error : ""; }

// Points at the model's embedded copy, so parameters set through it affect this model and not the
// environment it was created from.
EXPORT GRBenv *GRBgetenv(GRBmodel *model) { return model ? &model->env : NULL; }

/* ---- models -------------------------------------------------------------------- */

static void FreeConstr(Constr *c) {
  // Frees the arrays but not the Constr itself, which is an element of the model's constrs block.
  free(c->ind);
  free(c->val);
  free(c->qrow);
  free(c->qcol);
  free(c->qval);
}

EXPORT int GRBfreemodel(GRBmodel *model) {
  if (!model) return 0;
  free(model->obj);
  free(model->qrow);
  free(model->qcol);
  free(model->qval);
  // The rows' arrays go first, because their pointers live in the constrs block that is freed
  // next.
  for (int i = 0; i < model->num_constrs; ++i) FreeConstr(&model->constrs[i]);
  free(model->constrs);
  free(model->x);
  free(model);
  __atomic_sub_fetch(&g_live_models, 1, __ATOMIC_SEQ_CST);
  Log("freemodel");
  return 0;
}

EXPORT int GRBnewmodel(GRBenv *env, GRBmodel **modelP, const char *name, int numvars, double *obj, double *lb,
                       double *ub, char *vtype, char **varnames) {
  (void)obj, (void)lb, (void)ub, (void)vtype, (void)varnames;
  if (!env || !modelP) return kErrNullArgument;
  *modelP = NULL;
  int injected = Injected(env, "GRBnewmodel");
  if (injected) return injected;
  if (numvars != 0) return Fail(env, kErrInvalidArgument, "The stand-in creates empty models only");
  GRBmodel *m = calloc(1, sizeof *m);
  if (!m) return 10001;
  // Takes a snapshot of the parameters. Later changes to env do not reach this model, nor the
  // other way round.
  m->env = *env;
  // Drops a message copied from the parent, so that GRBgeterrormsg does not show an older failure
  // as the model's own.
  m->env.error[0] = '\0';
  m->status = 1;
  __atomic_add_fetch(&g_live_models, 1, __ATOMIC_SEQ_CST);
  Log("newmodel %s", name ? name : "");
  *modelP = m;
  return 0;
}

EXPORT int GRBaddvars(GRBmodel *m, int numvars, int numnz, int *vbeg, int *vind, double *vval, double *obj,
                      double *lb, double *ub, char *vtype, char **varnames) {
  (void)vbeg, (void)vind, (void)vval, (void)lb, (void)ub, (void)varnames;
  if (!m) return kErrNullArgument;
  int injected = Injected(&m->env, "GRBaddvars");
  if (injected) return injected;
  if (numvars < 0 || numnz != 0) return Fail(&m->env, kErrInvalidArgument, "Invalid arguments to GRBaddvars");
  // All types are checked before anything grows, so a refused call leaves the model as it was.
  for (int i = 0; i < numvars; ++i)
    if (vtype && vtype[i] != 'B') return Fail(&m->env, kErrInvalidArgument, "The stand-in takes binaries only");
  // The extra element keeps the size above zero for a model without variables, where realloc could
  // return NULL and look like a failed allocation.
  double *grown = realloc(m->obj, sizeof(double) * (size_t)(m->n + numvars + 1));
  if (!grown) return 10001;
  m->obj = grown;
  for (int i = 0; i < numvars; ++i) m->obj[m->n + i] = obj ? obj[i] : 0.0;
  // Raised only after the new objective entries are filled, since n is the limit that the index
  // checks elsewhere use.
  m->n += numvars;
  Log("addvars %d %s", numvars, vtype ? "B" : "-");
  return 0;
}

EXPORT int GRBsetdblattrelement(GRBmodel *m, const char *attr, int element, double value) {
  if (!m || !attr) return kErrNullArgument;
  int injected = Injected(&m->env, "GRBsetdblattrelement");
  if (injected) return injected;
  if (strcmp(attr, "Obj") != 0) return Fail(&m->env, kErrUnknownAttribute, "Unknown attribute '%s'", attr);
  if (element < 0 || element >= m->n) return Fail(&m->env, kErrIndexOutOfRange, "Index out of range");
  m->obj[element] = value;
  return 0;
}

EXPORT int GRBsetdblattrarray(GRBmodel *m, const char *attr, int first, int len, double *values) {
  if (!m || !attr || (len > 0 && !values)) return kErrNullArgument;
  int injected = Injected(&m->env, "GRBsetdblattrarray");
  if (injected) return injected;
  if (strcmp(attr, "Obj") != 0) return Fail(&m->env, kErrUnknownAttribute, "Unknown attribute '%s'", attr);
  // The range may end exactly at n: with 5 variables, first 3 and len 2 is accepted, len 3 is not.
  if (first < 0 || len < 0 || first + len > m->n) return Fail(&m->env, kErrIndexOutOfRange, "Index out of range");
  memcpy(m->obj + first, values, sizeof(double) * (size_t)len);
  char line[1024];
  int at = snprintf(line, sizeof line, "setobj %d %d :", first, len);
  // Stops 64 bytes before the end so that a whole term still fits. Long arrays are therefore cut
  // in the log, while the model has taken all the values.
  for (int k = 0; k < len && at < (int)sizeof line - 64; ++k)
    at += snprintf(line + at, sizeof line - (size_t)at, " %.17g", values[k]);
  Log("%s", line);
  return 0;
}

EXPORT int GRBsetdblattr(GRBmodel *m, const char *attr, double value) {
  if (!m || !attr) return kErrNullArgument;
  int injected = Injected(&m->env, "GRBsetdblattr");
  if (injected) return injected;
  if (strcmp(attr, "ObjCon") != 0) return Fail(&m->env, kErrUnknownAttribute, "Unknown attribute '%s'", attr);
  m->objcon = value;
  Log("objcon %.17g", value);
  return 0;
}

// Appends to the quadratic objective. A pair given twice is kept as two terms, and Objective adds
// both.
EXPORT int GRBaddqpterms(GRBmodel *m, int numqnz, int *qrow, int *qcol, double *qval) {
  if (!m) return kErrNullArgument;
  int injected = Injected(&m->env, "GRBaddqpterms");
  if (injected) return injected;
  if (numqnz < 0 || (numqnz > 0 && (!qrow || !qcol || !qval))) return kErrNullArgument;
  // Checks all indices before the first copy, so a bad term leaves no part of the batch in the
  // model.
  for (int k = 0; k < numqnz; ++k)
    if (qrow[k] < 0 || qrow[k] >= m->n || qcol[k] < 0 || qcol[k] >= m->n)
      return Fail(&m->env, kErrIndexOutOfRange, "Quadratic term index out of range");
  if (m->qnz + numqnz > m->qcap) {
    // Doubles from 16 until the batch fits: 40 terms in an empty model give a capacity of 64.
    int cap = m->qcap ? m->qcap : 16;
    while (cap < m->qnz + numqnz) cap *= 2;
    // Each grown block is stored at once, because the old pointer is dead even if a later realloc
    // fails. qcap rises only when all three have grown, so it never promises more than the
    // smallest array holds.
    int *r = realloc(m->qrow, sizeof(int) * (size_t)cap);
    if (r) m->qrow = r;
    int *c = realloc(m->qcol, sizeof(int) * (size_t)cap);
    if (c) m->qcol = c;
    double *v = realloc(m->qval, sizeof(double) * (size_t)cap);
    if (v) m->qval = v;
    if (!r || !c || !v) return 10001;
    m->qcap = cap;
  }
  memcpy(m->qrow + m->qnz, qrow, sizeof(int) * (size_t)numqnz);
  memcpy(m->qcol + m->qnz, qcol, sizeof(int) * (size_t)numqnz);
  memcpy(m->qval + m->qnz, qval, sizeof(double) * (size_t)numqnz);
  m->qnz += numqnz;
  char line[1024];
  int at = snprintf(line, sizeof line, "addqpterms %d :", numqnz);
  for (int k = 0; k < numqnz && at < (int)sizeof line - 64; ++k)
    at += snprintf(line + at, sizeof line - (size_t)at, " %d.%d*%.17g", qrow[k], qcol[k], qval[k]);
  Log("%s", line);
  return 0;
}

// Returns a zeroed row that already counts in num_constrs. The pointer holds only until the next
// call, which may move the whole block.
static Constr *NewConstr(GRBmodel *m) {
  if (m->num_constrs == m->cap_constrs) {
    int cap = m->cap_constrs ? m->cap_constrs * 2 : 8;
    Constr *grown = realloc(m->constrs, sizeof(Constr) * (size_t)cap);
    if (!grown) return NULL;
    m->constrs = grown;
    m->cap_constrs = cap;
  }
  Constr *c = &m->constrs[m->num_constrs++];
  // Memory from realloc is not cleared; without this, a linear row would carry random quadratic
  // counts and pointers.
  memset(c, 0, sizeof *c);
  return c;
}

static int *CopyInts(const int *from, int n) {
  // One element more than needed, so the size is not zero and NULL can only mean that memory ran
  // out. With n at 0, from is not read and may be NULL.
  int *to = malloc(sizeof(int) * (size_t)(n + 1));
  if (to && n > 0) memcpy(to, from, sizeof(int) * (size_t)n);
  return to;
}

static double *CopyDoubles(const double *from, int n) {
  double *to = malloc(sizeof(double) * (size_t)(n + 1));
  if (to && n > 0) memcpy(to, from, sizeof(double) * (size_t)n);
  return to;
}

static int ValidSense(char s) { return s == '<' || s == '>' || s == '='; }

// Takes the rows in compressed form: cbeg says where each row starts in cind and cval. Rows are
// checked and added one at a time, so those before a refused row stay in the model.
EXPORT int GRBaddconstrs(GRBmodel *m, int numconstrs, int numnz, int *cbeg, int *cind, double *cval, char *sense,
                         double *rhs, char **names) {
  (void)names;
  if (!m) return kErrNullArgument;
  int injected = Injected(&m->env, "GRBaddconstrs");
  if (injected) return injected;
  Log("addconstrs %d %d", numconstrs, numnz);
  for (int i = 0; i < numconstrs; ++i) {
    // A row ends where the next begins, and the last at numnz. With cbeg 0, 2, 5 and numnz 7, the
    // rows cover entries 0-1, 2-4 and 5-6.
    int begin = cbeg[i], end = i + 1 < numconstrs ? cbeg[i + 1] : numnz;
    if (begin < 0 || end < begin || end > numnz || !ValidSense(sense[i]))
      return Fail(&m->env, kErrInvalidArgument, "Invalid constraint %d", i);
    for (int k = begin; k < end; ++k)
      if (cind[k] < 0 || cind[k] >= m->n) return Fail(&m->env, kErrIndexOutOfRange, "Index out of range");
    Constr *c = NewConstr(m);
    if (!c) return 10001;
    c->nnz = end - begin;
    c->ind = CopyInts(cind + begin, c->nnz);
    c->val = CopyDoubles(cval + begin, c->nnz);
    c->sense = sense[i];
    c->rhs = rhs[i];
    char line[1024];
    int len = snprintf(line, sizeof line, "linear %c %.17g :", c->sense, c->rhs);
    for (int k = 0; k < c->nnz && len < (int)sizeof line - 64; ++k)
      len += snprintf(line + len, sizeof line - (size_t)len, " %d*%.17g", c->ind[k], c->val[k]);
    Log("%s", line);
  }
  return 0;
}

EXPORT int GRBaddqconstr(GRBmodel *m, int numlnz, int *lind, double *lval, int numqnz, int *qrow, int *qcol,
                         double *qval, char sense, double rhs, const char *name) {
  (void)name;
  if (!m) return kErrNullArgument;
  int injected = Injected(&m->env, "GRBaddqconstr");
  if (injected) return injected;
  if (!ValidSense(sense)) return Fail(&m->env, kErrInvalidArgument, "Invalid sense");
  // Both index lists are checked before NewConstr, so a refused call adds no row.
  for (int k = 0; k < numlnz; ++k)
    if (lind[k] < 0 || lind[k] >= m->n) return Fail(&m->env, kErrIndexOutOfRange, "Index out of range");
  for (int k = 0; k < numqnz; ++k)
    if (qrow[k] < 0 || qrow[k] >= m->n || qcol[k] < 0 || qcol[k] >= m->n)
      return Fail(&m->env, kErrIndexOutOfRange, "Index out of range");
  Constr *c = NewConstr(m);
  if (!c) return 10001;
  c->nnz = numlnz;
  // The lists are copied, so the caller may free or reuse its own as soon as the call returns.
  c->ind = CopyInts(lind, numlnz);
  c->val = CopyDoubles(lval, numlnz);
  c->qnz = numqnz;
  c->qrow = CopyInts(qrow, numqnz);
  c->qcol = CopyInts(qcol, numqnz);
  c->qval = CopyDoubles(qval, numqnz);
  c->sense = sense;
  c->rhs = rhs;
  m->num_qconstrs++;
  char line[1024];
  int len = snprintf(line, sizeof line, "quadratic %c %.17g :", sense, rhs);
  for (int k = 0; k < numlnz && len < (int)sizeof line - 64; ++k)
    len += snprintf(line + len, sizeof line - (size_t)len, " %d*%.17g", lind[k], lval[k]);
  for (int k = 0; k < numqnz && len < (int)sizeof line - 64; ++k)
    len += snprintf(line + len, sizeof line - (size_t)len, " %d.%d*%.17g", qrow[k], qcol[k], qval[k]);
  Log("%s", line);
  return 0;
}

/* ---- solving ------------------------------------------------------------------ */

static double Value(const Constr *c, const int *x) {
  double v = 0.0;
  for (int k = 0; k < c->nnz; ++k) v += c->val[k] * x[c->ind[k]];
  // Each stored term counts once as given; a pair is not mirrored. A coefficient 2 on (0, 1) adds
  // 2 when both variables are 1, and on (0, 0) it adds 2 when x0 is 1.
  for (int k = 0; k < c->qnz; ++k) v += c->qval[k] * x[c->qrow[k]] * x[c->qcol[k]];
  return v;
}

/* A point may pass a bound by up to the feasibility tolerance in force
 * (FeasibilityTol, 1e-6 by default), as the real library allows. */
static int Feasible(const GRBmodel *m, const int *x, double tolerance) {
  for (int i = 0; i < m->num_constrs; ++i) {
    const Constr *c = &m->constrs[i];
    double v = Value(c, x);
    // With a right side of 1 and a tolerance of 1e-6, a value of 1.0000005 still passes and 1.1
    // does not.
    if (c->sense == '<' && v > c->rhs + tolerance) return 0;
    if (c->sense == '>' && v < c->rhs - tolerance) return 0;
    if (c->sense == '=' && fabs(v - c->rhs) > tolerance) return 0;
  }
  return 1;
}

static double Objective(const GRBmodel *m, const int *x) {
  // Starts from the constant, so ObjVal includes it. It shifts all points alike and does not
  // change which one is best.
  double v = m->objcon;
  for (int i = 0; i < m->n; ++i) v += m->obj[i] * x[i];
  for (int k = 0; k < m->qnz; ++k) v += m->qval[k] * x[m->qrow[k]] * x[m->qcol[k]];
  return v;
}

// The caller supplies the value for an unset parameter; this does not consult DefaultDouble by
// itself.
static double ParamDouble(const GRBmodel *m, const char *name, double fallback) {
  const char *v = GetParam(&m->env, name);
  return v ? atof(v) : fallback;
}

/* Sleeps the configured delay in short steps; 1 when a terminate request or
 * the time limit ended it early (status already set). */
static int Delay(GRBmodel *m, double start, double limit) {
  // Counted from the start of the call, so time already spent is part of the delay: with 200 ms
  // configured and 50 ms used by the enumeration, about 150 ms remain.
  double end = start + g_delay_ms / 1000.0;
  while (Now() < end) {
    // Looked at before the limit, so a terminate request wins if both apply in the same pass.
    if (m->terminate) {
      m->status = 11;
      return 1;
    }
    // With a delay of 500 ms and a limit of 0.2 s, the wait ends after about 0.2 s with status 9.
    if (Now() - start >= limit) {
      m->status = 9;
      return 1;
    }
    // The short step bounds how long a terminate request or an expired limit goes unnoticed.
    SleepMs(1);
  }
  return 0;
}

// Finds the best point first and only then waits out the configured delay. A run ended early can
// thus report status 9 or 11 and still have a solution.
EXPORT int GRBoptimize(GRBmodel *m) {
  if (!m) return kErrNullArgument;
  double start = Now();
  // Clears a request left from an earlier run; one made before this point has no effect on this
  // solve.
  m->terminate = 0;
  int injected = Injected(&m->env, "GRBoptimize");
  if (injected) return injected;
  // Comes before the old solution is freed, so a model that is too large keeps its earlier result.
  if (m->n > kMaxEnumerated)
    return Fail(&m->env, kErrInvalidArgument, "The stand-in enumerates at most %d variables", kMaxEnumerated);
  Log("optimize n=%d constrs=%d qconstrs=%d threads=%s", m->n, m->num_constrs - m->num_qconstrs, m->num_qconstrs,
      GetParam(&m->env, "Threads") ? GetParam(&m->env, "Threads") : "default");
  // Without a TimeLimit the limit is infinite, and the comparison in Delay can never reach it.
  double limit = ParamDouble(m, "TimeLimit", INFINITY);
  double tolerance = ParamDouble(m, "FeasibilityTol", DefaultDouble("FeasibilityTol"));
  free(m->x);
  m->x = calloc((size_t)m->n + 1, sizeof(double));
  m->solcount = 0;
  // A limit of zero or less ends the run before a single point is tried, with status 9 and no
  // solution.
  if (limit <= 0) {
    m->status = 9;
    m->runtime = Now() - start;
    return 0;
  }
  int *x = calloc((size_t)m->n + 1, sizeof(int));
  int *best = calloc((size_t)m->n + 1, sizeof(int));
  if (!x || !best || !m->x) {
    free(x);
    free(best);
    return 10001;
  }
  double best_value = INFINITY;
  // A model without variables still gets one point, the empty one, whose objective is the
  // constant.
  unsigned long long count = 1ULL << m->n;
  for (unsigned long long bits = 0; bits < count; ++bits) {
    // Bit i is the value of variable i: bits = 5 with three variables gives x0 = 1, x1 = 0, x2 =
    // 1.
    for (int i = 0; i < m->n; ++i) x[i] = (int)((bits >> i) & 1ULL);
    if (!Feasible(m, x, tolerance)) continue;
    double v = Objective(m, x);
    // Strictly less, so among equal objectives the point met first, with the lowest bit pattern,
    // is kept and the answer is repeatable.
    if (v < best_value) {
      best_value = v;
      memcpy(best, x, sizeof(int) * (size_t)m->n);
      m->solcount = 1;
    }
  }
  m->status = m->solcount ? 2 : 3;
  if (m->solcount) {
    m->objval = best_value;
    for (int i = 0; i < m->n; ++i) m->x[i] = best[i] + g_x_offset;
  }
  free(x);
  free(best);
  // Must follow the assignment of status above, as an early end replaces 2 or 3 with 9 or 11. The
  // return value is not needed, since the run finishes the same way in both cases.
  Delay(m, start, limit);
  m->runtime = Now() - start;
  return 0;
}

#ifndef STANDIN_OMIT_TERMINATE
// Only raises the flag and returns at once. Delay is what acts on it; the enumeration itself does
// not look at it.
EXPORT void GRBterminate(GRBmodel *m) {
  if (!m) return;
  m->terminate = 1;
  Log("terminate");
}
#endif

EXPORT int GRBtunemodel(GRBmodel *m) {
  if (!m) return kErrNullArgument;
  double start = Now();
  m->terminate = 0;
  int injected = Injected(&m->env, "GRBtunemodel");
  if (injected) return injected;
  Log("tune n=%d TuneTimeLimit=%s", m->n,
      GetParam(&m->env, "TuneTimeLimit") ? GetParam(&m->env, "TuneTimeLimit") : "default");
  // Cleared first, so that tuning which is terminated offers no results from an earlier run.
  m->tune_results = 0;
  // Only a terminate request leaves without results. When TuneTimeLimit ends the wait, the
  // configured number is still published below.
  if (Delay(m, start, ParamDouble(m, "TuneTimeLimit", INFINITY)) && m->status == 11) return 0;
  m->tune_results = g_tune_results;
  return 0;
}

EXPORT int GRBgettuneresult(GRBmodel *m, int i) {
  if (!m) return kErrNullArgument;
  int injected = Injected(&m->env, "GRBgettuneresult");
  if (injected) return injected;
  if (i < 0 || i >= m->tune_results) return Fail(&m->env, kErrIndexOutOfRange, "No tuning result %d", i);
  // A fixed setting stands for the tuning result, whichever index is asked for. It lands in the
  // model's own parameters, so a .prm file written afterwards contains it.
  SetParam(&m->env, "MIPFocus", "1");
  m->tuned = 1;
  Log("gettuneresult %d", i);
  return 0;
}

/* ---- attributes ----------------------------------------------------------------- */

EXPORT int GRBgetintattr(GRBmodel *m, const char *attr, int *value) {
  if (!m || !attr || !value) return kErrNullArgument;
  int injected = Injected(&m->env, "GRBgetintattr");
  if (injected) return injected;
  // Attribute names are compared with their exact case, unlike parameter names.
  if (strcmp(attr, "Status") == 0) *value = m->status;
  else if (strcmp(attr, "SolCount") == 0) *value = m->solcount;
  else if (strcmp(attr, "NumVars") == 0) *value = m->n;
  else if (strcmp(attr, "TuneResultCount") == 0) *value = m->tune_results;
  else return Fail(&m->env, kErrUnknownAttribute, "Unknown attribute '%s'", attr);
  return 0;
}

EXPORT int GRBgetdblattr(GRBmodel *m, const char *attr, double *value) {
  if (!m || !attr || !value) return kErrNullArgument;
  int injected = Injected(&m->env, "GRBgetdblattr");
  if (injected) return injected;
  if (strcmp(attr, "Runtime") == 0) *value = m->runtime;
  else if (strcmp(attr, "ObjVal") == 0) {
    // Runtime can be read at any time, but the objective only once a solve has found a point.
    if (!m->solcount) return Fail(&m->env, kErrDataNotAvailable, "Unable to retrieve attribute 'ObjVal'");
    *value = m->objval;
  } else {
    return Fail(&m->env, kErrUnknownAttribute, "Unknown attribute '%s'", attr);
  }
  return 0;
}

EXPORT int GRBgetdblattrarray(GRBmodel *m, const char *attr, int first, int len, double *values) {
  if (!m || !attr || (len > 0 && !values)) return kErrNullArgument;
  int injected = Injected(&m->env, "GRBgetdblattrarray");
  if (injected) return injected;
  if (strcmp(attr, "X") != 0) return Fail(&m->env, kErrUnknownAttribute, "Unknown attribute '%s'", attr);
  // Before the first solve m->x is NULL, so this test has to come ahead of the copy.
  if (!m->solcount) return Fail(&m->env, kErrDataNotAvailable, "Unable to retrieve attribute 'X'");
  if (first < 0 || len < 0 || first + len > m->n) return Fail(&m->env, kErrIndexOutOfRange, "Index out of range");
  if (len > 0) memcpy(values, m->x + first, sizeof(double) * (size_t)len);
  return 0;
}

/* ---- files ---------------------------------------------------------------------- */

static const char *Extension(const char *path) {
  // Cuts off the directories first, so a dot in a folder name is not taken for an extension:
  // "a.b/model" gives an empty result.
  const char *slash = strrchr(path, '/');
  const char *name = slash ? slash + 1 : path;
  // Static, so the returned text outlives the call but is overwritten by the next one.
  static char ext[32];
  char copy[512];
  snprintf(copy, sizeof copy, "%s", name);
  char *dot = strrchr(copy, '.');
  static const char *kCompressed[] = {".gz", ".bz2", ".zip", ".7z", NULL};
  for (int i = 0; dot && kCompressed[i]; ++i) {
    // Removes one compression suffix and looks again, so "model.lp.gz" is treated as ".lp". The
    // file is still written as plain text.
    if (strcmp(dot, kCompressed[i]) == 0) {
      *dot = '\0';
      dot = strrchr(copy, '.');
      break;
    }
  }
  snprintf(ext, sizeof ext, "%s", dot ? dot : "");
  return ext;
}

static void Term(FILE *f, double c, const char *var, int *first) {
  // The first term joins its sign to the number and later ones set it apart as an operator: -3 on
  // C1 gives " -3 C1" first and " - 3 C1" afterwards.
  if (*first) fprintf(f, " %s%.17g %s", c < 0 ? "-" : "", fabs(c), var);
  else fprintf(f, " %s %.17g %s", c < 0 ? "-" : "+", fabs(c), var);
  *first = 0;
}

static void QuadBlock(FILE *f, const int *row, const int *col, const double *val, int count, double scale,
                      int *first) {
  // Writes nothing and leaves first untouched, so the caller still knows whether its expression is
  // empty.
  if (count == 0) return;
  fprintf(f, *first ? " [" : " + [");
  for (int k = 0; k < count; ++k) {
    double c = val[k] * scale;
    char var[64];
    if (row[k] == col[k]) snprintf(var, sizeof var, "C%d ^ 2", row[k]);
    else snprintf(var, sizeof var, "C%d * C%d", row[k], col[k]);
    // Signs start afresh inside the brackets, whatever came before them.
    int inner_first = k == 0;
    Term(f, c, var, &inner_first);
  }
  fprintf(f, " ]");
  *first = 0;
}

static void WriteLp(GRBmodel *m, FILE *f) {
  fprintf(f, "\\ LP written by the test stand-in\nMinimize\n obj:");
  int first = 1;
  char var[32];
  for (int i = 0; i < m->n; ++i) {
    if (m->obj[i] == 0.0) continue;
    snprintf(var, sizeof var, "C%d", i);
    Term(f, m->obj[i], var, &first);
  }
  // The LP format puts the objective's quadratic part in brackets over 2, so the coefficients are
  // doubled to match: 3 on C0 * C1 becomes "[ 6 C0 * C1 ] / 2". Constraints have no such divisor
  // and use a scale of 1.
  QuadBlock(f, m->qrow, m->qcol, m->qval, m->qnz, 2.0, &first);
  if (m->qnz) fprintf(f, " / 2");
  /* The LP format has no constant: it is the coefficient of a variable
   * named Constant fixed at 1. */
  if (m->objcon != 0.0 || first) fprintf(f, " %s %.17g Constant", m->objcon < 0 ? "-" : "+", fabs(m->objcon));
  fprintf(f, "\nSubject To\n");
  for (int i = 0; i < m->num_constrs; ++i) {
    const Constr *c = &m->constrs[i];
    fprintf(f, " R%d:", i);
    first = 1;
    for (int k = 0; k < c->nnz; ++k) {
      snprintf(var, sizeof var, "C%d", c->ind[k]);
      Term(f, c->val[k], var, &first);
    }
    QuadBlock(f, c->qrow, c->qcol, c->qval, c->qnz, 1.0, &first);
    // A row without terms still needs a left side in the file; a zero coefficient provides one
    // without changing its meaning.
    if (first) fprintf(f, " 0 C0");
    fprintf(f, " %s %.17g\n", c->sense == '<' ? "<=" : c->sense == '>' ? ">=" : "=", c->rhs);
  }
  if (m->objcon != 0.0) fprintf(f, "Bounds\n Constant = 1\n");
  fprintf(f, "Binaries\n");
  for (int i = 0; i < m->n; ++i) fprintf(f, " C%d", i);
  fprintf(f, "\nEnd\n");
}

EXPORT int GRBwrite(GRBmodel *m, const char *path) {
  if (!m || !path) return kErrNullArgument;
  int injected = Injected(&m->env, "GRBwrite");
  if (injected) return injected;
  const char *ext = Extension(path);
  int solution = strcmp(ext, ".sol") == 0 || strcmp(ext, ".json") == 0;
  // Must come before fopen, because mode "w" empties an existing file even if nothing is then
  // written.
  if (solution && !m->solcount) return Fail(&m->env, kErrDataNotAvailable, "No solution available");
  FILE *f = fopen(path, "w");
  if (!f) return Fail(&m->env, kErrFileWrite, "Unable to write file '%s'", path);
  Log("write %s", path);
  if (strcmp(ext, ".lp") == 0) {
    WriteLp(m, f);
  } else if (strcmp(ext, ".sol") == 0) {
    fprintf(f, "# Objective value = %.17g\n", m->objval);
    for (int i = 0; i < m->n; ++i) fprintf(f, "C%d %.17g\n", i, m->x[i]);
  } else if (strcmp(ext, ".json") == 0) {
    fprintf(f, "{\"ObjVal\": %.17g, \"X\": [", m->objval);
    for (int i = 0; i < m->n; ++i) fprintf(f, "%s%.17g", i ? ", " : "", m->x[i]);
    fprintf(f, "]}\n");
  } else if (strcmp(ext, ".prm") == 0) {
    // The same "Name Value" form that GRBread takes, so settings written here can be loaded into
    // another model.
    for (int i = 0; i < m->env.num_params; ++i) fprintf(f, "%s %s\n", m->env.params[i].name, m->env.params[i].value);
  } else {
    fprintf(f, "* model of %d variables written by the test stand-in\n", m->n);
  }
  // Output is buffered, so a full disk may show up only when the file is closed.
  int failed = fclose(f) != 0;
  return failed ? Fail(&m->env, kErrFileWrite, "Unable to write file '%s'", path) : 0;
}

/* Reads a parameter file: one "Name Value" pair a line, '#' comments. */
EXPORT int GRBread(GRBmodel *m, const char *path) {
  if (!m || !path) return kErrNullArgument;
  int injected = Injected(&m->env, "GRBread");
  if (injected) return injected;
  FILE *f = fopen(path, "r");
  if (!f) return Fail(&m->env, kErrFileRead, "Unable to read file '%s'", path);
  char line[1024];
  while (fgets(line, sizeof line, f)) {
    char name[64], value[512];
    if (line[0] == '#') continue;
    // Lines with fewer than two words are skipped. The widths leave room for the terminator in
    // both buffers, and a value ends at its first space.
    if (sscanf(line, "%63s %511s", name, value) != 2) continue;
    if (!KnownParam(name)) {
      // Settings from the lines before the unknown name stay in force; only the rest of the file
      // is left unread.
      fclose(f);
      return Fail(&m->env, kErrUnknownParameter, "Unknown parameter '%s' in '%s'", name, path);
    }
    SetParam(&m->env, name, value);
    Log("readparam %s %s", name, value);
  }
  fclose(f);
  return 0;
}
