#pragma once
// Whole-project undo points written in the background: the snapshot files of
// project_db_snapshot_files(), with each file's path handed out at once and
// its write done on a worker thread, one write after the other. Taking a
// point thus costs the calling thread no file write: its state shares the
// document's rows, so holding it costs no copy. Until its file is written
// (for good when the write fails) a point's state is held in memory, and
// reading the point back gives that state; deleting a point whose write is
// still running deletes the file once the write has ended.
#include "app/models/undo_history.h"

#include <functional>

namespace qor {

UndoSnapshotFiles background_snapshot_files();
// Waits until every background write has ended (and the files of points
// deleted meanwhile are gone).
void wait_for_snapshot_writes();
// Test hook: runs on the writer's thread before each write (nullptr: none).
void set_snapshot_write_probe(std::function<void()> probe);

} // namespace qor
