// Sheet and drawing relationships, drawings, charts and comments.
#include "reader.h"

int parse_sheet_rels(const char *, size_t, SheetRelations *) { return -1; }
int parse_drawing_rels(const char *, size_t, DrawingRelations *) { return -1; }
int parse_drawing(const char *, size_t, const DrawingRelations *, PendingImages *, PendingCharts *) { return -1; }
ChartRecord *parse_chart(const char *, size_t) { return nullptr; }
int parse_comments(const char *, size_t, SheetModel *) { return -1; }
void sheet_relations_free(SheetRelations *) {}
void drawing_relations_free(DrawingRelations *) {}
