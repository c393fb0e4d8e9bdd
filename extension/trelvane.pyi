# The module's Python surface, for type checkers: check_license is written in
# C++ and carries no annotations of its own.

def check_license(
    target_license: str,
    file_paths: list[str],
    extensions: list[str] | None = None,
    # No None here, unlike extensions: the call takes the size of any value
    # given for exclude as a list's, and None has none (SystemError).
    exclude: list[str] = ...,
    fix: bool = False,
    continue_on_error: bool = False,
) -> int: ...
