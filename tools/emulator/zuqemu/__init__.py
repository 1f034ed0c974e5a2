"""A local ZUQ-compatible storage service."""
