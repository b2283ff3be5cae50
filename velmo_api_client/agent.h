// The agent-messages call: what callers of Client::agent_messages include.
#pragma once

#include "anthropic/stream.h"
#include "velmo_api_client/client.h"
#include "velmo_api_client/credits.h"
#include "velmo_protocol/agent_messages.h"
