// Workspace globs ("packages/*", "!apps/legacy") against folder paths: the first line is the
// glob, every further line a path relative to the workspace. Short inputs are also checked
// against the glob written as an anchored regular expression, the form the globs are
// defined by; the matcher must agree with it wherever the expression can answer quickly.
#include "FuzzSupport.h"

#include "Services/Projects/ProjectWorkspaceResolver.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

QRegularExpression referenceExpression(QString glob)
{
    if (glob.startsWith(u'!'))
        glob.remove(0, 1);
    QString expression = u"^"_s;
    for (const QString &part : glob.split(u'/', Qt::SkipEmptyParts)) {
        if (part == u".")
            continue;
        if (part == u"**") {
            expression += u"(?:[^/.][^/]*/)*"_s;
            continue;
        }
        if (part.startsWith(u'*') || part.startsWith(u'?'))
            expression += u"(?!\\.)"_s;
        for (QChar c : part) {
            if (c == u'*')
                expression += u"[^/]*"_s;
            else if (c == u'?')
                expression += u"[^/]"_s;
            else
                expression += QRegularExpression::escape(QString(c));
        }
        expression += u'/';
    }
    return QRegularExpression(expression + u'$');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(FuzzSupport::bytes(data, size));
    const QStringList lines = text.split(u'\n');
    const auto pattern = ProjectWorkspaceResolver::WorkspacePattern::make(lines.first());
    if (!pattern)
        return 0;
    const bool compare = size <= 256;
    const QRegularExpression reference = compare ? referenceExpression(lines.first()) : QRegularExpression();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const bool matched = pattern->matches(lines[i]);
        if (compare && reference.isValid() && lines[i].isValidUtf16())
            FUZZ_CHECK(matched == reference.match(lines[i] + u'/').hasMatch());
    }
    return 0;
}
