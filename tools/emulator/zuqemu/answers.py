"""The service's words: error codes with their status and message, reason phrases, and Answer,
a response before it is written (status, headers, a body of blocks); XML documents and the
error document every refusal carries. Plain values and functions, safe from any thread.
"""

import email.utils
import uuid
from xml.sax.saxutils import escape as xml_escape

SERVER_NAME = "VexmorZUQ"

# The errors by HTTP status: name -> message. The name is the code answered, but for the
# aliases below.
_ERRORS_BY_STATUS = {
    400: {
        "BadDigest": "The Content-MD5 you specified did not match what we received.",
        "EntityTooSmall": "Your proposed upload is smaller than the minimum allowed size.",
        "IncompleteBody": ("You did not provide the number of bytes specified by the "
                           "Content-Length HTTP header."),
        "InvalidArgument": "Invalid Argument.",
        "InvalidBucketName": "The specified bucket is not valid.",
        "InvalidDigest": "The Content-MD5 you specified was invalid.",
        "InvalidObjectName": "The specified object is not valid.",
        "InvalidPart": ("One or more of the specified parts could not be found or the specified "
                        "entity tag might not have matched the part's entity tag."),
        "InvalidPartOrder": ("The list of parts was not in ascending order. The parts list must "
                             "be specified in order by part number."),
        "MalformedXML": ("The XML you provided was not well-formed or did not validate against "
                         "our published schema."),
    },
    403: {
        "AccessDenied": "AccessDenied",
        "AccessDeniedRead": "You do not have read permission on this object.",
        "InvalidAccessKeyId": "The ZUQ Access Key Id you provided does not exist in our records.",
        "MissingDate": "ZUQ authentication requires a valid Date.",
        "RequestTimeTooSkewed": ("The difference between the request time and the current time "
                                 "is too large."),
        "SignatureDoesNotMatch": ("The request signature we calculated does not match the "
                                  "signature you provided. Check your key and signing method."),
        "UserDisable": "UserDisable",
        "WrongEndpoint": ("The bucket you are attempting to access must be addressed using the "
                          "specified endpoint. Please send all future requests to this endpoint."),
    },
    404: {
        "NoSuchBucket": "The specified bucket does not exist.",
        "NoSuchKey": "The specified key does not exist.",
        "NoSuchUpload": ("The specified upload does not exist. The upload ID may be invalid, or "
                         "the upload may have been aborted or completed."),
    },
    405: {"MethodNotAllowed": "The specified method is not allowed against this resource."},
    409: {"ObjectNotAppendable": "The object is not appendable.",
          "PositionNotEqualToLength": "Position is not equal to file length."},
    500: {"InternalError": "We encountered an internal error. Please try again."},
    501: {"NotImplemented": "A header you provided implies functionality that is not implemented."},
    503: {"ServiceUnavailable": "Please reduce your request rate."},
}

ERRORS = {name: (status, message) for status, named in _ERRORS_BY_STATUS.items()
          for name, message in named.items()}

# Names answered under another code, so that one code can carry several messages.
ERROR_ALIASES = {"AccessDeniedRead": "AccessDenied", "WrongEndpoint": "AccessDenied",
                 "MissingDate": "AccessDenied"}

# Default code of an injected error that names only a status.
CODE_FOR_STATUS = {400: "InvalidArgument", 403: "AccessDenied", 404: "NoSuchKey",
                   405: "MethodNotAllowed", 409: "ObjectNotAppendable", 500: "InternalError",
                   501: "NotImplemented", 503: "ServiceUnavailable"}

REASONS = {100: "Continue", 200: "OK", 204: "No Content", 206: "Partial Content",
           301: "Moved Permanently", 302: "Found", 303: "See Other", 304: "Not Modified",
           307: "Temporary Redirect", 308: "Permanent Redirect", 400: "Bad Request",
           401: "Unauthorized", 403: "Forbidden", 404: "Not Found", 405: "Method Not Allowed",
           409: "Conflict", 411: "Length Required", 413: "Request Entity Too Large",
           414: "Request-URI Too Long", 416: "Requested Range Not Satisfiable",
           431: "Request Header Fields Too Large", 500: "Internal Server Error",
           501: "Not Implemented", 502: "Bad Gateway", 503: "Service Unavailable",
           504: "Gateway Timeout", 505: "HTTP Version Not Supported"}


class Answer:
    """A response before it is written: status, headers and a body of blocks."""

    def __init__(self, status, headers=None, body=b"", length=None):
        self.status = status
        self.headers = list(headers or [])
        if isinstance(body, (bytes, bytearray)):
            self.chunks = [body] if body else []
            self.length = len(body)
        else:
            self.chunks = body
            self.length = length
        self.no_body = False  # HEAD: announce the length, send nothing
        self.error_code = None  # the code of an error document, for the request log


def xml_document(root, fields):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<%s>" % root]
    for name, value in fields:
        lines.append("  <%s>%s</%s>" % (name, xml_escape(str(value)), name))
    lines.append("</%s>" % root)
    return ("\n".join(lines) + "\n").encode("utf-8", "surrogateescape")


def error_answer(name, request_id, host_id, status=None, message=None, extra=(), headers=()):
    default_status, default_message = ERRORS.get(name, (500, ""))
    code = ERROR_ALIASES.get(name, name)
    body = xml_document("Error", [("Code", code), ("Message", message or default_message),
                                  ("RequestId", request_id), ("HostId", host_id)] + list(extra))
    answer = Answer(status or default_status, [("Content-Type", "application/xml")] + list(headers),
                    body)
    answer.error_code = code
    return answer


def http_date(when=None):
    return email.utils.formatdate(when, usegmt=True)


def new_request_id():
    return uuid.uuid4().hex[:24].upper()
