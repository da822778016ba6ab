// The entry guard. Every call from Python into a workbook (a method, an
// attribute, an item, an iterator step) is one entry, wrapped once where its
// type's tables name it:
//
//     {"append", guarded<worksheet_append>, METH_O, "..."},
//
// An entry refuses to start while a save of the workbook runs without the
// interpreter lock, and counts itself in until it returns; a save refuses to
// start while any entry is counted in. An entry that lets go of the lock (to
// run Python code: str(), __index__, a generator) therefore finds the model
// as it left it, and no function body needs a check of its own.
#pragma once
#include <type_traits>

#include "objects.h"

// RuntimeError for an entry refused during a save; -1.
int guard_refuse_entry(void);

inline int guard_enter(WorkbookModel *m) {
    // Relaxed: both fields change only with the interpreter lock held.
    if (m->saving.load(std::memory_order_relaxed)) return guard_refuse_entry();
    m->entries.store(m->entries.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return 0;
}

inline void guard_leave(WorkbookModel *m) {
    m->entries.store(m->entries.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
}

// Marks the model as being saved: RuntimeError (-1) while another save runs
// or an entry is in progress. The caller lets go of the lock only after this.
int guard_begin_save(WorkbookModel *m);
void guard_end_save(WorkbookModel *m);

// The layout every guarded object begins with (see objects.h).
struct GuardedObject {
    PyObject_HEAD
    WorkbookModel *model;
};

template <typename Fn, Fn F> struct EntryGuard;

template <typename R, typename... A, R (*F)(PyObject *, A...)>
struct EntryGuard<R (*)(PyObject *, A...), F> {
    static R call(PyObject *self, A... args) {
        WorkbookModel *m = reinterpret_cast<GuardedObject *>(self)->model;
        if (guard_enter(m) < 0) {
            if constexpr (std::is_pointer_v<R>)
                return nullptr;
            else
                return (R)-1;
        }
        R r = F(self, args...);
        guard_leave(m);
        return r;
    }
};

// The guarded form of an entry whose first parameter is the object.
template <auto F> inline constexpr auto guarded = &EntryGuard<decltype(F), F>::call;

static_assert(offsetof(WorkbookObject, model) == offsetof(GuardedObject, model) &&
                  offsetof(WorksheetObject, model) == offsetof(GuardedObject, model) &&
                  offsetof(CellObject, model) == offsetof(GuardedObject, model) &&
                  offsetof(RowIteratorObject, model) == offsetof(GuardedObject, model),
              "guarded objects begin with their model");
