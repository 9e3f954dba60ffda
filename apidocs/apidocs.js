// Shows the description the server answers itself. The page is one of the
// static files and the API sits at "/api" unless the settings moved it; a
// query ?url=... names another description. Nothing is fetched from other
// hosts: the validator badge, which would send the description away, is off.
(function () {
  var url = new URLSearchParams(window.location.search).get("url") || "/api/openapi.json";
  window.ui = SwaggerUIBundle({
    url: url,
    dom_id: "#reference",
    deepLinking: true,
    validatorUrl: null,
    tryItOutEnabled: false,
    defaultModelsExpandDepth: 0,
    docExpansion: "none"
  });
})();
