// The routes of the site's handlers, apart from them, so that the handlers are built and fuzzed
// without the router.
#include "app/ApiRouter.h"
#include "app/SiteApi.h"

namespace tool {

void AddSiteRoutes(ApiRouter* router, SiteApi* api) {
  const auto route = [api](ApiAnswer (SiteApi::*handler)(const ApiRequest&)) {
    return [api, handler](const ApiRequest& request) { return (api->*handler)(request); };
  };
  router->Add("GET", "/site/v1/boxes", RouteClass::kSite, route(&SiteApi::Boxes));
  router->Add("GET", "/site/v1/boxes/{box}/header", RouteClass::kSite, route(&SiteApi::Header));
  router->Add("GET", "/site/v1/boxes/{box}/blocks/{block}", RouteClass::kSite,
              route(&SiteApi::Block));
  router->Add("GET", "/site/v1/boxes/{box}/frames/{item}", RouteClass::kSite,
              route(&SiteApi::Frame));
  router->Add("GET", "/site/v1/boxes/{box}/keyframes/{item}", RouteClass::kSite,
              route(&SiteApi::KeyFrame), /*heavy=*/true);
}

}  // namespace tool
