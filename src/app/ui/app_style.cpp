#include "app/ui/app_style.h"

#include <QStyleFactory>

namespace qor {

AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

} // namespace qor
