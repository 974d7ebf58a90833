#include "Platform/MetadataQuery.h"

bool DisabledMetadataQuery::start(const std::vector<std::string> &, const QString &, std::function<void()> onFinishGathering)
{
    m_started = true;
    if (onFinishGathering)
        onFinishGathering();
    return true;
}

MetadataQueryFactory DisabledMetadataQuery::factory()
{
    return [] { return std::make_unique<DisabledMetadataQuery>(); };
}
