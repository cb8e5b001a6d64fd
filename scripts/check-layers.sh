#!/usr/bin/env bash
# Layer rules: every include of app/ stays on its own floor or goes below (check-floors.py); only
# presentation code and the host include Qt Widgets; models, utilities, text and crypto hold no
# network or user-interface code; widgets take no colour literals; icons are named, not numbered.
# Prints each breach and fails when there is one.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0

python3 scripts/check-floors.py || status=1

widgets='#include <(QtWidgets|QWidget|QApplication|QDialog|QMainWindow|QLabel|QPushButton|QLayout|QVBoxLayout|QHBoxLayout|QLineEdit|QTextEdit|QMenu|QScrollArea|QAbstractScrollArea|QGraphics[A-Za-z]*|QStyle[A-Za-z]*)>'
breaches=$(grep -rnE "$widgets" app --include='*.h' --include='*.cpp' \
  | grep -vE '^app/(features/[^/]+/presentation|core/widgets|core/shell|main|framework/widgets)/' || true)
if [ -n "$breaches" ]; then
  echo "Qt Widgets outside presentation code:"; echo "$breaches"; status=1
fi

network='#include (<(QNetwork[A-Za-z]*|QWebSocket[A-Za-z]*|QTcp[A-Za-z]*|QUdp[A-Za-z]*|QHttp[A-Za-z]*|QtNetwork)>|"app/core/network/(api_client|http_transport)\.h")'
breaches=$(grep -rnE "$network|$widgets" app/core/models app/core/utils app/core/text app/core/crypto \
  --include='*.h' --include='*.cpp' 2>/dev/null || true)
if [ -n "$breaches" ]; then
  echo "Network or user-interface code in models, utilities, text or crypto:"; echo "$breaches"; status=1
fi
# Widgets take their colours from the theme (palette roles and named constants of app/core/theme), so
# light and dark mode reach every pixel: no colour literal in a widget source.
colour='QColor(\s+[A-Za-z_][A-Za-z0-9_]*)?\s*[({]\s*(0x|[0-9]|")|QColor::from(Rgb|Rgba|Hsl|Hsv)[A-Za-z]*\(|qRgba?\(|"#[0-9A-Fa-f]{3,8}"|Qt::(white|black|red|green|blue|cyan|magenta|yellow|gray|darkGray|lightGray|darkRed|darkGreen|darkBlue|darkCyan|darkMagenta|darkYellow)\b'
breaches=$(grep -rnE "$colour" app/core/widgets app/core/shell app/main app/framework/widgets \
  $(find app/features -type d -name presentation) --include='*.h' --include='*.cpp' 2>/dev/null || true)
if [ -n "$breaches" ]; then
  echo "Colour literals in widget sources (use a palette role of app/core/theme):"; echo "$breaches"; status=1
fi
# The icon table is the one place an icon's code point is written: a page writing the number of a
# glyph the table names drifts from it unseen when a row changes.
icon_codes=$(grep -oE '^OSTREL_APP_ICON\([A-Za-z0-9_]+, 0x[0-9A-Fa-f]+' app/core/widgets/app_icon_table.inc \
  | sed -E 's/.*0x//' | paste -sd'|')
if [ -z "$icon_codes" ]; then
  echo "No icon rows read from app/core/widgets/app_icon_table.inc"; status=1
else
  breaches=$(grep -rniE "(^|[^0-9A-Za-z_])(0x0*|\\\\u|\\\\U0*)($icon_codes)([^0-9A-Za-z_]|$)" app \
    --include='*.h' --include='*.cpp' --include='*.inc' | grep -v '^app/core/widgets/app_icon_table\.inc:' || true)
  if [ -n "$breaches" ]; then
    echo "Icon code points written out (use the name from app/core/widgets/app_icon_names.h):"; echo "$breaches"; status=1
  fi
fi
exit $status
