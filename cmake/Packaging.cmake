# Manual pages, install rules for them, and CPack settings.
