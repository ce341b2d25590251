/*
 * Instantiates the JSON support for the assistant's parameters, proposals, rejections and results
 * through one shared macro.
 */
#include "media/assistant/records.hpp"

#include "contracts/json/instantiate.hpp"

LUMI_JSON_INSTANTIATE(media::assistant::params::AssistantParams)
LUMI_JSON_INSTANTIATE(media::assistant::AssistantProposal)
LUMI_JSON_INSTANTIATE(media::assistant::AssistantRejection)
LUMI_JSON_INSTANTIATE(media::assistant::AssistantResult)
