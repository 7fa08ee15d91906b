/*
 * Checks unit names and turns video files into units, while the window's reactions run through
 * optional hooks. The add dialog gathers paths and passes them to add_units_from_videos, which
 * filters them, creates the units and then refreshes the window. Order matters there: the undo
 * state is saved before the store changes, and the list is refreshed on the first new unit before
 * its video is loaded.
 */
#include "app/ui/unit_creation.h"

#include "app/i18n.h"
#include "app/pyvalues.h"
#include "app/vidwork/video_file.h"

namespace qor {

namespace {
template <typename F, typename... A>
void call(const F &f, A &&...a) {
    // Calling an empty std::function throws, so this test is what makes a hook optional.
    if (f) f(std::forward<A>(a)...);
}
} // namespace

bool validate_unit_name_for_excel(Prompter &prompter, QWidget *parent, const QString &name, bool show_message) {
    using i18n::tr_ui;
    const QString trimmed = py::strip(name);
    const py::NamedValues values{{QStringLiteral("name"), trimmed}};
    // The reserved test comes first, so a name that fails both tests gets the reserved message.
    // The stripped text serves the tests and messages; the caller still holds the name as it was
    // typed.
    if (is_reserved_unit_name(trimmed)) {
        if (show_message)
            prompter.message(parent, Prompter::Icon::Information,
                             tr_ui(QStringLiteral("title_name_input_error"), QStringLiteral("Name Input Error")),
                             tr_ui(QStringLiteral("msg_name_reserved"), QStringLiteral("\"{name}\" cannot be used."),
                                   values),
                             QMessageBox::Ok, QMessageBox::Ok);
        return false;
    }
    if (is_valid_unit_sheet_name(trimmed)) return true;
    if (show_message)
        prompter.message(parent, Prompter::Icon::Information,
                         tr_ui(QStringLiteral("title_name_input_error"), QStringLiteral("Name Input Error")),
                         tr_ui(QStringLiteral("msg_unit_name_excel_invalid"),
                               QStringLiteral("\"{name}\" cannot be used. Unit names must be 31 characters or "
                                              "fewer and cannot contain \\ / * ? : [ ]."),
                               values),
                         QMessageBox::Ok, QMessageBox::Ok);
    return false;
}

QStringList add_units_from_videos(UnitStore &store, const QStringList &paths, const UnitCreationHooks &hooks) {
    QStringList clean;
    // A missing file still makes its unit (its load says it is missing);
    // a FIFO, a device or a folder makes none.
    for (const QString &path : clean_video_paths(paths)) {
        if (vidwork::video_file_kind(path) == vidwork::VideoFileKind::NotAFile)
            call(hooks.refuse_not_a_video, path);
        else
            clean.append(path);
    }
    // Leaving before the undo hook keeps a list with no usable path from adding an undo step that
    // changes nothing.
    if (clean.isEmpty()) return {};
    call(hooks.save_project_undo_state);
    call(hooks.invalidate_lob_cache_all);
    const QStringList created = create_units_from_videos(store, clean);
    if (created.isEmpty()) return created;
    const QString first = created.first();
    call(hooks.refresh_unit_list, first);
    call(hooks.load_video, first);
    call(hooks.dataupdate);
    call(hooks.refresh_line_settings_tab);
    // Without this hook the call counts as a single load, and the LOB tab is refreshed at once.
    const bool bulk = hooks.is_bulk_loading ? hooks.is_bulk_loading() : false;
    if (!bulk) call(hooks.refresh_lob_tab_preserving_layout);
    return created;
}

QStringList add_unit_via_dialog(Prompter &prompter, QWidget *parent, UnitStore &store,
                                const UnitCreationHooks &hooks) {
    using i18n::tr_ui;
    const QStringList files = prompter.openFileNames(
        parent, tr_ui(QStringLiteral("title_add_unit_video"), QStringLiteral("Select Video(s) to Add Process")),
        QString(),
        tr_ui(QStringLiteral("filter_video"), QStringLiteral("Video (*.mp4 *.mpg *.mpeg *.avi *.wma *.mov)")));
    if (files.isEmpty()) return {};
    return add_units_from_videos(store, files, hooks);
}

QString ensure_unit_ready_for_video_open(UnitStore &store, const UnitCreationHooks &hooks) {
    const ReadyUnitResult r = ensure_unit_for_video_open(store);
    // The hooks follow what changed: nothing for a unit already current, the list for a newly
    // chosen one, and the work table too for a created one.
    switch (r.how) {
    case ReadyUnit::Current: break;
    case ReadyUnit::FirstInOrder: call(hooks.refresh_unit_list, r.name); break;
    case ReadyUnit::CreatedDefault:
        call(hooks.refresh_unit_list, r.name);
        call(hooks.dataupdate);
        break;
    }
    return r.name;
}

} // namespace qor
