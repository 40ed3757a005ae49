"""Loopback fakes of the remote solver services, one module per service."""
