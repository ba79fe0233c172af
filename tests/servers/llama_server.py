"""Starts llama-cpp-python's OpenAI-compatible server (same arguments) with the model's weights
kept in plain CPU buffers.

On CPUs with AMX tiles the library repacks the weights into extra buffer types whose kernels
crash here with a general protection fault at the first request; the plain buffers work and,
for a model this small, cost nothing that matters.
"""

import runpy

import llama_cpp.llama_cpp as native

_default_params = native.llama_model_default_params


def _plain_buffer_params():
    params = _default_params()
    params.use_extra_bufts = False
    return params


native.llama_model_default_params = _plain_buffer_params
runpy.run_module("llama_cpp.server", run_name="__main__", alter_sys=True)
