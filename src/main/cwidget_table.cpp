// The work table: its columns, the editor classes and the forwards of its
// signals and refreshes.
#include "main/cwidget.h"

#include "app/controllers/analysis_controller.h"
#include "app/media_player.h"
#include "app/ui/work_input_widgets.h"

#include <QPointer>

namespace {

// The work table's editors over the window: the current unit's rows, the
// window's key handling, its undo points and its player.
class WindowWorkEditorHost : public WorkEditorHost {
public:
    explicit WindowWorkEditorHost(CWidget *window) : w_(window) {}
    const qor::WorkRows *current_rows() const override {
        // The rows belong to the window's units, and the editor only borrows them. Null means that
        // the window is gone or that the current unit was not found.
        return w_ ? w_->units.find(w_->current_unit) : nullptr;
    }
    // False until tablecreate has set both class pointers.
    bool custom_editors_ready() const override { return w_ && w_->spin_company_class && w_->combo_company_class; }
    QObject *editor_key_filter() const override { return w_.data(); }
    // The undo point is queued before the toggle, so that it can hold the unit as it was.
    void before_valid_toggle() override {
        if (w_) w_->queue_undo_state(QStringLiteral("unit"));
    }
    void preview_position(double ms) override {
        // The time is moved to a frame position first, so the preview seeks to a frame and not
        // between two.
        if (w_ && w_->mp) w_->mp->posMoveMedia(w_->mp->snap_to_frame(ms));
    }

private:
    // The host does not own the window. The pointer turns null when the window is destroyed, which
    // is why each method tests it or passes the null on.
    QPointer<CWidget> w_;
};

} // namespace

// The caller owns the host that is returned and must not expect it to keep the window alive.
std::unique_ptr<WorkEditorHost> make_window_work_editor_host(CWidget *window) {
    return std::make_unique<WindowWorkEditorHost>(window);
}

void CWidget::tablecreate() {
    // Both class pointers are set before the table is configured, because custom_editors_ready
    // reports false while either is missing. They point to static meta-objects, so nothing has to
    // be freed.
    spin_company_class = &spinCompanies::staticMetaObject;
    combo_company_class = &comboCompanies::staticMetaObject;
    configure_analysis_table();
}

void CWidget::TableWidget_QOR_clicked(int row, int column) {
    // This and the forwards below do nothing without a controller, and the caller is not told.
    if (analysis_controller) analysis_controller->on_table_clicked(row, column);
}
void CWidget::TableWidget_QOR_changed(int row, int column) {
    if (analysis_controller) analysis_controller->on_table_changed(row, column);
}
void CWidget::TableWidget_QOR_item_changed(const WorkTableItemProxy &item) {
    if (analysis_controller) analysis_controller->on_table_item_changed(item);
}
void CWidget::update_selection_info() {
    if (analysis_controller) analysis_controller->update_selection_info();
}
void CWidget::handle_table_return_shortcut() {
    if (analysis_controller) analysis_controller->handle_table_return_shortcut();
}
void CWidget::dataupdate() {
    if (analysis_controller) analysis_controller->dataupdate();
}
void CWidget::update_table_for_video_duration() {
    if (analysis_controller) analysis_controller->update_table_for_video_duration();
}
void CWidget::tb_dataadd() {
    if (analysis_controller) analysis_controller->add_table_data(true);
}
void CWidget::sync_current_table_to_units() {
    if (analysis_controller) analysis_controller->sync_current_table_to_units();
}
