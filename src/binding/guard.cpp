// The entry guard's refusals and the save's side of it.
#include "guard.h"

static const char SAVING_MESSAGE[] =
    "Workbook is being saved by another thread; it cannot be used until the save finishes";

int guard_refuse_entry(void) {
    PyErr_SetString(PyExc_RuntimeError, SAVING_MESSAGE);
    return -1;
}

int guard_begin_save(WorkbookModel *m) {
    // Also refuses a second save of the same workbook while one runs.
    if (m->saving.load(std::memory_order_relaxed)) return guard_refuse_entry();
    if (m->entries.load(std::memory_order_relaxed)) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Workbook is in use by a call that has not returned; "
                        "it cannot be saved until that call finishes");
        return -1;
    }
    m->saving.store(1, std::memory_order_relaxed);
    return 0;
}

void guard_end_save(WorkbookModel *m) { m->saving.store(0, std::memory_order_relaxed); }
