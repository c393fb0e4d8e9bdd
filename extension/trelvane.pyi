# The module's Python surface, for type checkers: check_license is written in
# C++ and carries no annotations of its own.

def check_license(
    target_license: str,
    file_paths: list[str],
    extensions: list[str] | None = None,
    exclude: list[str] = ...,
    fix: bool = False,
    continue_on_error: bool = False,
) -> int: ...
