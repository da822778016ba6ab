// Sheet management and row/column operations of Workbook and Worksheet
// (sheet_methods.cpp); the type tables in workbook.cpp and worksheet.cpp
// list them, guarded.
#pragma once
#include "objects.h"

PyObject *workbook_create_sheet_method(PyObject *self, PyObject *args, PyObject *kwds);
PyObject *workbook_get_sheetnames(PyObject *self, void *);
PyObject *workbook_get_active_sheet(PyObject *self, void *);
int workbook_set_active_sheet(PyObject *self, PyObject *value, void *);
int workbook_contains(PyObject *self, PyObject *key);
PyObject *workbook_index_method(PyObject *self, PyObject *ws);
PyObject *workbook_remove_method(PyObject *self, PyObject *ws);
int workbook_del_subscript(PyObject *self, PyObject *key, PyObject *value);
PyObject *workbook_move_sheet_method(PyObject *self, PyObject *args, PyObject *kwds);
PyObject *workbook_copy_worksheet_method(PyObject *self, PyObject *ws);
// ValueError before a save of a workbook without sheets; 0 when it has some.
int workbook_check_saveable(const WorkbookModel *model);

int worksheet_set_title(PyObject *self, PyObject *value, void *);
PyObject *worksheet_insert_rows(PyObject *self, PyObject *args, PyObject *kwds);
PyObject *worksheet_delete_rows(PyObject *self, PyObject *args, PyObject *kwds);
PyObject *worksheet_insert_cols(PyObject *self, PyObject *args, PyObject *kwds);
PyObject *worksheet_delete_cols(PyObject *self, PyObject *args, PyObject *kwds);
PyObject *worksheet_move_range(PyObject *self, PyObject *args, PyObject *kwds);
